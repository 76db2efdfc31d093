// A tervakeychain vault folder made from the program's template folder in a temporary folder,
// with the vault object and format standing on it.
#pragma once

#include "TestKeychain.h"
#include "tests/support/TestSupport.h"

#include "foundation/uSecureString.h"
#include "vault/uKeychainFormat3.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

#include <gtest/gtest.h>

namespace lm::test {

// Copies the template tree into `folder` (made when missing); false when nothing was copied.
inline bool CopyTemplateInto(const QString& folder)
{
    const QString source = TKeychainFormat3::TemplateFolder();
    QDirIterator it(source, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int copied = 0;
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = folder + file.mid(source.size());
        QDir().mkpath(QFileInfo(target).path());
        QFile::remove(target);
        copied += QFile::copy(file, target) ? 1 : 0;
    }
    return copied > 0;
}

inline ISecureStringW WidePassword(QStringView text)
{
    return NewSecureStringW(text);
}

// A vault object of its own on the folder (its format chosen by the folder), made first when
// asked, and unlocked: nothing read yet.
inline std::unique_ptr<TKeychain> OpenUnlockedVault(const QString& folder, QStringView password,
                                                    bool create = false)
{
    auto vault = std::make_unique<TKeychain>();
    vault->SetLockSound(nullptr);
    vault->SetAgentLink(nullptr);
    vault->ChooseFormat(folder);
    if (create)
        vault->GetFormat()->CreateVault(folder, WidePassword(password));
    vault->Open(folder);
    EXPECT_TRUE(vault->Unlock(WidePassword(password)));
    return vault;
}

// A format over its own vault object, for harnesses that hand out the format alone.
class TOwnedFormat3 : private std::unique_ptr<TTestKeychain>, public TKeychainFormat3
{
  public:
    explicit TOwnedFormat3(const QString& folder)
        : std::unique_ptr<TTestKeychain>(std::make_unique<TTestKeychain>(folder)), TKeychainFormat3(get())
    {
    }
};

// A new vault folder "Test.tervakeychain" from the template, not yet keyed.
class TFormat3Folder
{
  public:
    TFormat3Folder() : m_folder(m_dir.filePath(QStringLiteral("Test.tervakeychain")))
    {
        QDir().mkpath(m_folder);
        CopyTemplateInto(m_folder);
    }
    const QString& Folder() const { return m_folder; }
    QString Path(const QString& relative) const { return m_folder + relative; }
    QString KeysFile() const { return Path(QStringLiteral("/data/default/encryptionKeys.js")); }
    QString DataFile(const QString& name) const { return Path(QStringLiteral("/data/default/") + name); }
    std::unique_ptr<TOwnedFormat3> NewFormat() const { return std::make_unique<TOwnedFormat3>(m_folder); }
    QString Base() const { return m_dir.path(); }

  private:
    QTemporaryDir m_dir;
    QString m_folder;
};

} // namespace lm::test
