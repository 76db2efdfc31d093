// Type-ahead for a drop-down list: keys typed within 500 ms of each other build a search text,
// and the first entry whose caption begins with it is selected. Entries may carry an indent
// (role kIndentRole) that the list draws.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QComboBox;

namespace lm {

class TComboBoxEx : public QObject
{
    Q_OBJECT

  public:
    static constexpr int kIndentRole = Qt::UserRole + 40;
    static constexpr int kIndentPixels = 10;

    // Filters the combo box's keys and those of its list; owned by the combo box.
    explicit TComboBoxEx(QComboBox* combo);

    int DefaultIndex = -1;
    bool DropDownWhileTyping = true;
    int TimeOutMs = 500;
    // Milliseconds of a steady clock; the tick count by default.
    std::function<qint64()> Now;

    const QString& SearchText() const { return m_search; }
    // False when no entry begins with the text.
    bool SelectByText(const QString& text);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QComboBox* m_combo;
    QString m_search;
    qint64 m_lastKey = 0;
    bool m_haveKey = false;
};

} // namespace lm
