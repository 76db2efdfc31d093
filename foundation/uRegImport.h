// A registry import: string values for keys of one hive, composed as the registry editor's
// import text and imported by the registry here (a start-up value also becomes the desktop's
// autostart entry).
#pragma once

#include "platform/win/WinRegistry.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace lm {

class TRegImport
{
  public:
    explicit TRegImport(HKEY root);

    HKEY RootKey() const { return m_root; }
    // The import text's lines, the header first.
    const QStringList& Lines() const { return m_lines; }
    // The lines as the file holds them: UTF-8, each ended by CR LF.
    QByteArray Text() const;

    // One value; a blank name stands for the key's default value. Names and texts are
    // escaped; a value with a line break or another control character is written as
    // UTF-16 bytes. A key or value name holding a control character adds nothing: false.
    bool AddString(const QString& key, const QString& name, const QString& value);

    // Writes the text to a file of this user's private folder, imports it and removes the
    // file. True when every value was imported.
    bool Import();

  private:
    HKEY m_root;
    QStringList m_lines;
};

} // namespace lm
