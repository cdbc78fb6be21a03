#pragma once
// The window's size, position and state, the positions of its splitters
// and the widths of the item grid's columns the seller has dragged, kept
// for the next start in a file of the program's folder.
// They are the desktop's business: the same for every account, always put
// back. Without the file (the very first start) nothing is put back.

#include <QString>

class QWidget;

class WindowPlacement {
public:
    static constexpr char kFileName[] = "window.json";

    // folder: the program's folder.
    explicit WindowPlacement(const QString &folder);

    // Puts back the size, position, state, the splitters and the grid
    // columns (each splitter and grid known by its objectName) the file
    // holds. A position off every screen comes
    // back on a screen. False, and the window as it was, when there is no
    // file or it holds no placement.
    bool restore(QWidget &window) const;

    // Writes the window's placement, private to the seller: geometry as
    // QWidget::saveGeometry() gave it while the window was last on screen (a
    // window minimised to the tray gives its maximised size as its normal
    // one), maximised the state to open in next time, and the splitters and
    // the seller's column widths as they are. False with the reason in *error.
    bool save(const QWidget &window, const QByteArray &geometry, bool maximised, QString *error) const;

private:
    QString m_path;
};
