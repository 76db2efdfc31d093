// The reader of the interchange format: one JSON record per line, of which the login records
// are imported and the titles of the others reported; folders resolve through the folder
// records of the same file, attachments come from "attachments/<uuid>/" beside it.
#pragma once

#include "foundation/uJSON.h"
#include "integration/uImport.h"

#include <QHash>
#include <QMultiHash>

#include <memory>

namespace lm {

class TLmImportLMIF : public TLmImport
{
  public:
    using TLmImport::TLmImport;

    static QString GetMask() { return QStringLiteral("*.lmif"); }
    // The stream's text, byte-order mark honoured, as UTF-8, with every line feed removed that
    // follows "," or "{" or that precedes, after blanks and tabs, a "}": records written over
    // several lines come together on one.
    static QByteArray ReadStreamText(QIODevice& stream);

    bool HasNext() override;
    void Next() override;
    void Load() override;
    void Unload() override;
    bool ReadRecord(TLmImportNode& node) override;
    // The loaded text as UTF-8, one record a line, for the vault's own readers of records.
    QByteArray Utf8Text() const { return m_lines.join(u'\n').toUtf8(); }

  protected:
    void ReadFields(TLmImportFields& fields) override;
    bool IsTrashed() override;
    QString GetValue(int code) override;

  private:
    // The next login line after the current one, the skipped titles on the way noted once.
    qsizetype FindNext();
    QString FolderTitle(const QString& folderUuid);
    QStringList AttachmentFiles(const QString& uuid) const;

    QStringList m_lines;
    qsizetype m_line = -1;
    qsizetype m_scannedFrom = -2;
    qsizetype m_found = -1;
    std::unique_ptr<TJSONObject> m_record;
    QHash<QString, QString> m_folderTitles;
    // Lower-case uuid values to the lines that hold them.
    QMultiHash<QString, qsizetype> m_uuidLines;
    bool m_uuidsIndexed = false;
};

} // namespace lm
