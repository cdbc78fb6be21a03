#pragma once
// One row of a delete, off-shelf or price job as the window hands it to
// the item worker: the item ID with its text (the title, or the price
// column's text), kept apart so that nothing in a title can become another
// row of the command.

#include <QString>

#include <utility>

namespace items {

struct ItemsListLine {
    ItemsListLine() = default;
    ItemsListLine(QString id, QString lineText, QString current = {}, QString corresponding = {}, QString set = {})
        : itemId(std::move(id)), text(std::move(lineText)), currentPrice(std::move(current)),
          correspondingPrice(std::move(corresponding)), setPrice(std::move(set))
    {
    }
    QString itemId;
    QString text;
    // Price jobs: the price column's text (empty: the text above is the
    // current price) and the corresponding price's.
    QString currentPrice;
    QString correspondingPrice;
    // Undo: the price the undone job set; the text above is the price it
    // goes back to.
    QString setPrice;
};

} // namespace items
