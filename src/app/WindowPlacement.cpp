/*
 * Stores the placement as one JSON object with four keys: base64 geometry, a maximised flag,
 * base64 splitter states by objectName, and the seller's column widths by grid objectName then
 * column number. restore refuses links and files over the size limit, and changes nothing unless
 * the geometry decodes and applies; only then does it set the state, splitters and columns. save
 * gathers the same pieces and replaces the file. A splitter or grid without an objectName is
 * neither saved nor restored.
 */
#include "app/WindowPlacement.h"

#include "items/ItemGridView.h"
#include "store/PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSplitter>
#include <QWidget>

using namespace Qt::Literals::StringLiterals;

Q_LOGGING_CATEGORY(lcPlacement, "brindlevoxtar.placement")

namespace {

// A placement is a few hundred bytes; anything much larger is no placement.
constexpr qint64 kMaxFileBytes = 64 * 1024;

// save and restore share these keys, so a renamed key makes older files read as holding no
// placement.
const QString kGeometry = u"geometry"_s;
const QString kMaximised = u"maximised"_s;
const QString kSplitters = u"splitters"_s;
const QString kColumns = u"columns"_s;

// findChildren searches the whole widget tree; an unnamed splitter has no key to be filed under,
// so it is left out.
QList<QSplitter *> namedSplitters(const QWidget &window)
{
    QList<QSplitter *> out;
    for (QSplitter *splitter : window.findChildren<QSplitter *>())
        if (!splitter->objectName().isEmpty())
            out.append(splitter);
    return out;
}

// Each named item grid's columns the seller has sized, by column number.
QJsonObject sellerColumns(const QWidget &window)
{
    QJsonObject grids;
    for (const ItemGridView *grid : window.findChildren<ItemGridView *>()) {
        const QMap<int, int> widths = grid->sellerWidths();
        // Only named grids with at least one seller-set width are written, so an empty grids
        // object means nothing was dragged.
        if (grid->objectName().isEmpty() || widths.isEmpty())
            continue;
        QJsonObject columns;
        for (auto it = widths.cbegin(); it != widths.cend(); ++it)
            columns.insert(QString::number(it.key()), it.value());
        grids.insert(grid->objectName(), columns);
    }
    return grids;
}

void restoreSellerColumns(QWidget &window, const QJsonObject &grids)
{
    for (ItemGridView *grid : window.findChildren<ItemGridView *>()) {
        const QJsonObject columns = grids.value(grid->objectName()).toObject();
        QMap<int, int> widths;
        // Entries with a non-numeric key or a non-number value are dropped: {"3": 120, "x": 5,
        // "4": "wide"} gives {3: 120}.
        for (auto it = columns.constBegin(); it != columns.constEnd(); ++it) {
            bool isNumber = false;
            const int column = it.key().toInt(&isNumber);
            if (isNumber && it.value().isDouble())
                widths.insert(column, it.value().toInt());
        }
        // A grid absent from the file keeps its current widths rather than being reset.
        if (!grid->objectName().isEmpty() && !widths.isEmpty())
            grid->setSellerWidths(widths);
    }
}

QByteArray fromBase64(const QJsonValue &value)
{
    // With the abort option any invalid character yields no result, and a non-string value reads
    // as an empty string; both give an empty array, which callers treat as absent.
    const auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

} // namespace

WindowPlacement::WindowPlacement(const QString &folder) : m_path(QDir(folder).filePath(QLatin1StringView(kFileName)))
{
}

bool WindowPlacement::restore(QWidget &window) const
{
    if (!QFile::exists(m_path))
        return false;
    // Not even read through a link: it would not be written either.
    if (const QString why = store::notPlainFileRefusal(m_path); !why.isEmpty()) {
        qCWarning(lcPlacement) << why;
        return false;
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes) {
        qCWarning(lcPlacement) << "cannot read" << m_path << file.errorString();
        return false;
    }
    // Malformed JSON or a top level that is not an object gives an empty object, so the geometry
    // check below returns false.
    const QJsonObject placement = QJsonDocument::fromJson(file.readAll()).object();
    const QByteArray geometry = fromBase64(placement.value(kGeometry));
    // restoreGeometry also brings a position off every screen back on one.
    if (geometry.isEmpty() || !window.restoreGeometry(geometry)) {
        qCWarning(lcPlacement) << m_path << "holds no window placement; the window opens as at the first start";
        return false;
    }
    // Other flags such as minimised are kept; only maximised is taken from the file, and full
    // screen is always cleared.
    const Qt::WindowStates others = window.windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen);
    window.setWindowState(placement.value(kMaximised).toBool() ? others | Qt::WindowMaximized : others);
    const QJsonObject splitters = placement.value(kSplitters).toObject();
    for (QSplitter *splitter : namedSplitters(window)) {
        const QByteArray state = fromBase64(splitters.value(splitter->objectName()));
        // A splitter missing from the file, or with undecodable state, keeps its current layout.
        if (!state.isEmpty())
            splitter->restoreState(state);
    }
    restoreSellerColumns(window, placement.value(kColumns).toObject());
    return true;
}

bool WindowPlacement::save(const QWidget &window, const QByteArray &geometry, bool maximised, QString *error) const
{
    QJsonObject splitters;
    for (const QSplitter *splitter : namedSplitters(window))
        splitters.insert(splitter->objectName(), QString::fromLatin1(splitter->saveState().toBase64()));
    const QJsonObject placement{{kGeometry, QString::fromLatin1(geometry.toBase64())},
                                {kMaximised, maximised},
                                {kSplitters, splitters},
                                {kColumns, sellerColumns(window)}};
    // The geometry comes from the caller rather than the window, because the window may be hidden
    // in the tray when this runs.
    return store::replacePrivateFile(m_path, QJsonDocument(placement).toJson(), error);
}
