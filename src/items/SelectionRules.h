#pragma once
// Ticking, unticking or inverting the grid's top-level rows that meet one
// condition. Rows below a top-level row are never touched; rows that do not
// match keep their ticks.

#include <QDate>
#include <QString>

class ItemModel;

enum class SelectOperation { Tick = 0, Untick = 1, Invert = 2 };
enum class SelectCondition { All, Sales, Price, Stock, PostTime, TitleKeyword };

struct SelectionInput {
    double lower = 0.0; // the bound boxes, 0 when a box holds no number
    double upper = 0.0;
    QDate startDate;
    QDate endDate;
    QString keyword; // untrimmed; empty matches nothing
};

// A bound box's number: "." as decimal separator, 0 when it holds none.
double readBound(const QString &text);

bool rowMatches(const ItemModel &model, int row, SelectCondition condition, const SelectionInput &input);

// Returns how many rows matched.
int SelectItems(ItemModel &model, SelectOperation operation, SelectCondition condition, const SelectionInput &input);
