// The digest of what an item editor shows, by which a lock tells an editor the user changed
// from one left as it was: every change a user can make shows in it, and showing, raising and
// sizing the form do not.
#include "shell/uItemForms.h"

#include "tests/shell/PaneTestVault.h"
#include "ui/fLoginEdit.h"
#include "ui/uEdit.h"
#include "ui/uMemo.h"
#include "ui/uTagEditor.h"
#include "vault/uLoginFields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace lm {
namespace {

const QString kPassword = QStringLiteral("digest password");

// Each test starts with a fresh temporary folder, a vault unlocked in it and one stored Login
// named Bank, whose item the forms load. The members are destroyed in reverse order, so the item
// goes before the vault and the vault before its folder.
class EditorDigest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString folder = m_dir.filePath(QStringLiteral("Digest.lmvault"));
        ASSERT_TRUE(test::MakeTestVault(folder, kPassword));
        m_vault.SetLockSound(nullptr);
        m_vault.SetAgentLink(nullptr);
        m_vault.Open(folder);
        ASSERT_TRUE(m_vault.Unlock(NewSecureStringW(kPassword)));
        ASSERT_FALSE(test::AddPaneLogin(m_vault, {}, QStringLiteral("Bank"),
                                        QStringLiteral("https://bank.example/"), "old secret")
                         .isEmpty());
        TLmOverview overview;
        ASSERT_TRUE(m_vault.FindOverviewByTitle(QStringLiteral("Bank"), overview));
        m_item = CreateItemFromOverview(&m_vault, overview, false);
        ASSERT_NE(m_item, nullptr);
    }

    QTemporaryDir m_dir;
    TKeychain m_vault;
    std::unique_ptr<TLmItem> m_item;
};

TEST_F(EditorDigest, EveryChangeShowsAndOnlyAChange)
{
    using TChange = std::function<void(TFrmLoginEdit&)>;
    // Each entry makes one edit through the form's own widgets or fields. The name beside it goes
    // into the failure trace.
    const std::pair<const char*, TChange> changes[] = {
        {"title", [](TFrmLoginEdit& form) { form.edtTitle->WriteText(QStringLiteral("Bank 2")); }},
        {"note", [](TFrmLoginEdit& form) { form.edtNote->setPlainText(QStringLiteral("a note")); }},
        {"tag", [](TFrmLoginEdit& form) { form.TagEditor->SetTags({QStringLiteral("money")}); }},
        {"check box", [](TFrmLoginEdit& form) { form.chkAutoType->toggle(); }},
        {"list",
         [](TFrmLoginEdit& form) {
             // Steps to the next entry and wraps from the last to the first, so the index changes
             // only if the list has two entries or more: with one, (0 + 1) % 1 is 0 again.
             form.cboAutoSubmit->setCurrentIndex((form.cboAutoSubmit->currentIndex() + 1) %
                                                 form.cboAutoSubmit->count());
         }},
        {"web address",
         [](TFrmLoginEdit& form) { form.LB->addItem(QStringLiteral("https://other.example/")); }},
        // The field dialog's OK: the list shows the password masked as before.
        {"password field",
         [](TFrmLoginEdit& form) {
             // The walk ends at the first row without a field. Only the field's value is set and
             // the list widget is left alone, so a digest taken from the visible rows would miss
             // this change.
             for (int row = 0; webform::TLmField* field = form.FieldOfRow(row); ++row)
                 if (field->Designation() == dPassword)
                     field->SetValue(u"new secret");
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // A new form and a new baseline for each case, so a digest is only compared with one from
        // the same form.
        TFrmLoginEdit form(nullptr, &m_vault);
        form.LoadItem(m_item.get());
        const QByteArray loaded = EditorValuesDigest(form);
        form.show();
        form.resize(form.width() + 40, form.height() + 30);
        form.edtTitle->raise();
        // Lets the event loop deliver the pending show and resize events before the digest is
        // taken again.
        QTest::qWait(10);
        // This must hold before the edit is made: a digest that moved by itself would let the
        // inequality below pass for nothing.
        EXPECT_EQ(EditorValuesDigest(form), loaded);
        change(form);
        EXPECT_NE(EditorValuesDigest(form), loaded);
        form.hide();
    }
}

} // namespace
} // namespace lm
