// Attachments, item icons, export, templates and the repair run of the tervakeychain format.
#include "vault/uKeychainFormat3.h"

#include "foundation/uExceptions.h"
#include "vault/uResourceTemplate.h"

namespace lm {

int TKeychainFormat3::GetAttachments(const QByteArray&, int, TLmAttachments& attachments)
{
    attachments.clear();
    return 0;
}

bool TKeychainFormat3::IsAttachmentDeleted(const TLmAttachment&)
{
    return true;
}

bool TKeychainFormat3::FindAttachment(const QByteArray&, TLmAttachment&)
{
    return false;
}

ISecureStringA TKeychainFormat3::AttachmentContents(const TLmAttachment&)
{
    return nullptr;
}

qint64 TKeychainFormat3::DeleteAttachment(const TLmAttachment&)
{
    return 0;
}

bool TKeychainFormat3::TrashAttachment(const QByteArray&, const QByteArray&, qint64)
{
    throw ELmNotImpl();
}

bool TKeychainFormat3::AddAttachment(const QByteArray&, const QByteArray&, const QString&, qint64, qint64,
                                     QByteArrayView)
{
    return false;
}

QByteArray TKeychainFormat3::ItemIconData(const QByteArray&)
{
    return {};
}

QString TKeychainFormat3::ItemIconFile(const QByteArray&, bool)
{
    return {};
}

void TKeychainFormat3::SetItemIcon(const QByteArray&, const QString&)
{
}

void TKeychainFormat3::DeleteItemIcon(const QByteArray&)
{
}

std::unique_ptr<TJSONObject> TKeychainFormat3::ItemExportJson(const QByteArray&)
{
    return nullptr;
}

bool TKeychainFormat3::RepairVault()
{
    return false;
}

bool TKeychainFormat3::KindHasSections(int kind)
{
    return kind == 2 || kind == 4 || (kind >= 6 && kind <= 8) || (kind >= 10 && kind <= 26);
}

std::unique_ptr<TLmCustomTemplate> TKeychainFormat3::CreateTemplate(int kind)
{
    return CreateResourceTemplate(false, kind);
}

} // namespace lm
