// The identity item: typed properties (names, address, birth date, phones, internet data) over
// the fields of the identity template's sections, written with the template's titles and kinds.
#pragma once

#include "foundation/uDates.h"
#include "vault/uItems.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace lm {

class TLmIdentity : public TLmCustomWalletItem
{
  public:
    static constexpr int ClassKind = 4;
    TLmIdentity(TKeychain* keychain, const QByteArray& uuid) : TLmCustomWalletItem(keychain, uuid, ClassKind)
    {
    }
    int Kind() const override { return ClassKind; }

    // The built-in template for a new item, else the item's own; the caller owns it.
    std::unique_ptr<TLmCustomTemplate> GetIdentityTemplate();

    // First name, initial and last name, each followed by one blank when it is not the last.
    QString YourName();
    QString FirstName();
    void SetFirstName(const QString& value);
    QString Initial();
    void SetInitial(const QString& value);
    QString LastName();
    void SetLastName(const QString& value);
    QByteArray Email();
    void SetEmail(const QByteArray& value);
    QString Sex();
    void SetSex(const QString& value);
    // Lines of the street address; older items keep them in "address1" and "address2".
    QString Address();
    void SetAddress(const QString& value);
    QString City();
    void SetCity(const QString& value);
    QString State();
    void SetState(const QString& value);
    QByteArray Country();
    void SetCountry(const QByteArray& value);
    QByteArray Zip();
    void SetZip(const QByteArray& value);
    QString Company();
    void SetCompany(const QString& value);
    QByteArray WebSite();
    void SetWebSite(const QByteArray& value);
    QString ForumSig();
    void SetForumSig(const QString& value);

    // 0 for none.
    TDateTime BirthDate();
    void SetBirthDate(TDateTime date);
    QString Occupation();
    void SetOccupation(const QString& value);
    QString Department();
    void SetDepartment(const QString& value);
    QString JobTitle();
    void SetJobTitle(const QString& value);
    QByteArray DefaultPhone();
    void SetDefaultPhone(const QByteArray& value);
    QByteArray HomePhone();
    void SetHomePhone(const QByteArray& value);
    QByteArray CellPhone();
    void SetCellPhone(const QByteArray& value);
    QByteArray BusinessPhone();
    void SetBusinessPhone(const QByteArray& value);
    QString UserName();
    void SetUserName(const QString& value);
    QString ReminderQuestion();
    void SetReminderQuestion(const QString& value);
    QString ReminderAnswer();
    void SetReminderAnswer(const QString& value);
    // Index 0 icq, 1 skype, 2 aim, 3 yahoo, 4 msn; other indexes read empty and write nothing.
    QString MessengerId(int index);
    void SetMessengerId(int index, const QString& value);

  private:
    void WriteField(QByteArrayView section, QByteArrayView field, const QString& value);
    void WriteField8(QByteArrayView section, QByteArrayView field, const QByteArray& value);
    void WriteAddressPart(QByteArrayView member, const QString& value, bool wide);
    QByteArray Phone(QByteArrayView prefix);
    void SetPhone(QByteArrayView prefix, const QByteArray& value);
    bool IsCloud();
};

// The published properties by name, for the identity form: each read and written as text
// (8-bit properties as UTF-8). YourName has no writer.
struct TIdentityProperty
{
    const char* Name;
    QString (*Read)(TLmIdentity& identity);
    void (*Write)(TLmIdentity& identity, const QString& value);
};
const std::vector<TIdentityProperty>& IdentityProperties();

} // namespace lm
