// The reader of another password manager's HTML export of its "Passcards": each caption cell
// starts a record, with its address, field cells and note cell up to the next caption.
#pragma once

#include "integration/uImport.h"

namespace lm {

class TLmImportRoboForm : public TLmImport
{
  public:
    // A page that declares the legacy code page is read in it.
    explicit TLmImportRoboForm(const QString& fileName);

    static QString GetMask() { return QStringLiteral("*.htm;*.html"); }

    bool HasNext() override;
    void Next() override;
    void Load() override;
    void Unload() override;

    // The text of the element whose tag holds the position, markup and entities decoded.
    QString ElementText(qsizetype position) const;

  protected:
    void ReadFields(TLmImportFields& fields) override;
    QString GetValue(int code) override;

  private:
    // Where the record after the current one starts, else the end of the text.
    qsizetype NextCaption() const;
    // The marker's position in [from, NextCaption()), else -1.
    qsizetype FindInRecord(QStringView marker, qsizetype from) const;

    QString m_text;
    qsizetype m_position = -1;
};

} // namespace lm
