// Application logins: logins whose location, or one line of their URL list, names the window
// class of a desktop program instead of a web address, offered when the shortcut is pressed
// over that program.
#pragma once

#include "platform/win/WinInput.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <vector>

namespace lm {

class TKeychain;

// Case ignored: when both texts have their first "_" at the same place, from the second
// character on, the parts up to it; else the whole texts. An empty stored text matches nothing.
bool MatchWindowClass(QStringView stored, QStringView className);
// One of the text's lines matches; a text without line breaks as MatchWindowClass.
bool MatchWindowClassLines(QStringView stored, QStringView className);

// The logins offered for one window: label and identifier, sorted by label, and the window
// the chosen one is typed into.
class TAppList
{
  public:
    struct TLine
    {
        QString Label;
        QByteArray Uuid;
    };

    void Clear();
    void Add(const QString& label, const QByteArray& uuid);
    void Sort();
    bool IsEmpty() const { return m_lines.empty(); }
    const std::vector<TLine>& Lines() const { return m_lines; }
    TXWindow Target = 0;

  private:
    std::vector<TLine> m_lines;
};

// Fills the list with the vault's logins bound to the class: by location, and with `multiple`
// by their URL lists too. Labels are user names with `withUserName` (the title when a login has
// none), else titles. Answers whether any was found.
bool CollectAppLogins(TKeychain& vault, QStringView className, bool multiple, bool withUserName,
                      TAppList& list);
// Lists the logins as CollectAppLogins does, so that an unlocked vault keeps the answer and the
// first shortcut after an unlock reads it instead of opening every overview.
void ListAppLogins(TKeychain& vault);

} // namespace lm
