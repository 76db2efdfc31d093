// The identity editor, the kind chooser, the editors of a bank account, a credit card and a
// software licence, a passport's detail frame and the new-password form, over a vault kept in
// memory.
#include "tests/ui/ShotRegistry.h"
#include "tests/ui/ShotVault.h"
#include "ui/fIdentityEdit.h"
#include "ui/fPasswordDetail.h"
#include "ui/fPasswordEdit.h"
#include "ui/fPasswordNew.h"
#include "ui/fWalletItemAdd.h"
#include "ui/fWalletItemDetail.h"
#include "ui/fWalletItemEdit.h"
#include "ui/uControlBuilder.h"
#include "ui/uEdit.h"
#include "ui/uMemo.h"
#include "ui/uTagEditor.h"
#include "vault/uIdentity.h"
#include "vault/uResourceTemplate.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QScrollArea>
#include <QScrollBar>

#include <map>

namespace {

using namespace lm;

// Stores an item with a title but no field values, since Details stays at its default of an empty
// object; the shots add the rest through the item's setters or an editor. The age is 12 days, so
// an item created on 1 January 2026 counts as updated on 13 January.
std::unique_ptr<TLmItem> AddItem(test::TShotVault& vault, int kind, const QString& title, const char* uuid)
{
    return vault.Add({.Kind = kind, .Uuid = uuid, .Title = title, .Age = 86400 * 12, .IsNew = true});
}

// Adds a template list to the vault and item that a shot keeps alive; the kind chooser is the shot
// that fills it. As a child of the window it is deleted after the destructor of the window's own
// class has run, so that destructor still finds the item and the vault. The templates go first,
// then the item, then the vault.
class TKeep : public test::TShotKeep
{
  public:
    using TShotKeep::TShotKeep;
    TResourceTemplates Templates;
};

// Fills the editor's field controls by field name; dates as "day month year" indexes.
void FillFields(TFrmEditBase& form, const std::map<QByteArray, QString>& values)
{
    for (QWidget* control : form.ValueControls()) {
        // A control without a field, or whose field has no entry in values, is left as it is. The
        // keys are the names of the template's fields, not the captions on the form.
        TLmCustomField* field = GetFieldOfControl(form.TemplateSections(), control);
        const auto it = field ? values.find(field->Name()) : values.end();
        if (it == values.end())
            continue;
        // The several controls of a date belong to one field, so each finds the same text and
        // takes its own part. With "14|3|2022" the day list gets index 14, the month list index 3
        // and the year edit "2022".
        const QStringList parts = it->second.split(u'|');
        if (auto* combo = qobject_cast<QComboBox*>(control)) {
            // A date's day and month lists take the first and second part.
            const bool month = IsMonthCombo(combo);
            // A text without a bar has one part, which is the index for an ordinary list: "1"
            // selects the second entry. Text that is not a number gives 0 and selects the first.
            combo->setCurrentIndex(parts.value(month && parts.size() > 1 ? 1 : 0).toInt());
        } else if (auto* edit = qobject_cast<TTntEdit*>(control)) {
            // With three parts the edit is the year of a date. Otherwise the first part is
            // written, so a text meant for a plain edit must not contain a bar.
            edit->WriteText(parts.size() > 2 ? parts[2] : parts[0]);
        } else if (auto* memo = qobject_cast<TTntMemo*>(control)) {
            // A memo takes the text whole, with its bars and line breaks.
            memo->setPlainText(it->second);
        }
    }
}

// Shows the editor with every section open, as a user who opened them sees it, its panel
// scrolled to the top or, focused, to its lowest field.
void OpenEverySection(TFrmEditBase& form, bool toBottom)
{
    // The form is shown and its events handled first, so that the sections have been laid out
    // before they are unfolded.
    form.show();
    QApplication::processEvents();
    // A box can hold other speed buttons too. The one that folds it is a direct child that names
    // this box as its group box, and the others are left alone.
    for (QGroupBox* box : form.SectionBoxes())
        for (auto* fold : box->findChildren<TSpeedButton*>(Qt::FindDirectChildrenOnly))
            if (fold->GroupBox() == box)
                fold->SetCollapsed(false);
    // Lets the unfolded sections take their new heights before the panel is scrolled; otherwise
    // the position would be worked out for the folded layout.
    QApplication::processEvents();
    // An editor without value controls goes to the top in either case, as last() must not be
    // called on an empty list.
    if (toBottom && !form.ValueControls().isEmpty())
        form.ValueControls().last()->setFocus();
    else
        form.sbSections->verticalScrollBar()->setValue(0);
    QApplication::processEvents();
}

// Tags and notes are set on the item before LoadItem, which brings them into the form. The field
// values go the other way round: they are written into the controls, which FillFields can reach
// once the item is loaded. They are not saved, so the picture shows an edit in progress.
std::unique_ptr<QWidget> CreditCardEditor(bool toBottom)
{
    auto vault = std::make_unique<test::TShotVault>();
    auto item = AddItem(*vault, 2, QStringLiteral("Travel card"), "7A6B5C4D3E2F4A1B9C8D7E6F5A4B3C2D");
    // Tags are separated by line breaks, so these are two.
    item->SetTags(QStringLiteral("travel\nbank"));
    item->SetNotes(QStringLiteral("Call the bank before going abroad."));
    auto form = TFrmWalletItemEdit::CreateNew(nullptr, true, vault.get());
    form->LoadItem(item.get());
    // The card's type is an index into its list. A month and year still need three parts, so in
    // "0|4|2029" the leading 0 holds the place of the day, the month list gets index 4 and the
    // year edit "2029".
    FillFields(*form, {{"cardholder", QStringLiteral("Mira K. Lindqvist")},
                       {"type", QStringLiteral("1")},
                       {"ccnum", QStringLiteral("4556 7375 8689 9855")},
                       {"cvv", QStringLiteral("123")},
                       {"expiry", QStringLiteral("0|4|2029")},
                       {"validFrom", QStringLiteral("0|4|2025")},
                       {"bank", QStringLiteral("First Harbour Bank")},
                       {"phoneLocal", QStringLiteral("+1 212 555 0100")},
                       {"phoneTollFree", QStringLiteral("+1 800 555 0101")},
                       {"phoneIntl", QStringLiteral("+1 212 555 0102")},
                       {"website", QStringLiteral("https://bank.example.org")},
                       {"creditLimit", QStringLiteral("5000")},
                       {"cashLimit", QStringLiteral("500")},
                       {"interest", QStringLiteral("18.9%")},
                       {"issuenumber", QStringLiteral("2")}});
    // The form was given plain pointers to the vault and the item. Moving the unique pointers does
    // not move the objects, so those pointers stay good, and the form, as parent, now deletes the
    // keeper that owns them. Without it both would be gone when this function returns.
    new TKeep(form.get(), std::move(vault), std::move(item));
    OpenEverySection(*form, toBottom);
    return form;
}

// Works as the card editor does, with one more step: a section is added to the loaded form's
// template, and the controls are rebuilt from it before they are filled.
std::unique_ptr<QWidget> SoftwareEditor(bool toBottom)
{
    auto vault = std::make_unique<test::TShotVault>();
    auto item = AddItem(*vault, 6, QStringLiteral("Photo editor"), "8B7C6D5E4F3A4B2C1D0E9F8A7B6C5D4E");
    item->SetTags(QStringLiteral("software"));
    auto form = TFrmWalletItemEdit::CreateNew(nullptr, true, vault.get());
    form->LoadItem(item.get());
    // A section of the user's own, as "Add", "Section..." makes one.
    if (TLmCustomSection* section =
            form->TemplateSections()->AddSection("installs", QStringLiteral("Installations")))
        for (const char* name : {"Desktop", "Laptop", "Studio"})
            section->Fields()->AddField(name, QString::fromLatin1(name), fkString);
    // The new fields have no controls until the sections are rebuilt, and FillFields goes by
    // controls, so the order of these two calls matters.
    form->RebuildSections(RemovedNothing);
    // Laptop has no entry here, so the picture has an empty row between two filled ones.
    FillFields(*form, {{"product_version", QStringLiteral("7.2")},
                       {"reg_code", QStringLiteral("QX7R-2KLM-P9TZ-44AB")},
                       {"reg_name", QStringLiteral("Mira Lindqvist")},
                       {"reg_email", QStringLiteral("mira@example.org")},
                       {"publisher_name", QStringLiteral("Northwind Imaging")},
                       {"retail_price", QStringLiteral("89.00")},
                       {"order_number", QStringLiteral("NW-20251104-17")},
                       {"order_total", QStringLiteral("89.00")},
                       {"Desktop", QStringLiteral("Activated 2025-11-04")},
                       {"Studio", QStringLiteral("Activated 2026-01-12")}});
    new TKeep(form.get(), std::move(vault), std::move(item));
    OpenEverySection(*form, toBottom);
    return form;
}

} // namespace

LM_SCREENSHOT("credit-card-editor")
{
    return CreditCardEditor(false);
}

LM_SCREENSHOT("credit-card-editor-bottom")
{
    return CreditCardEditor(true);
}

LM_SCREENSHOT("software-editor")
{
    return SoftwareEditor(false);
}

LM_SCREENSHOT("software-editor-bottom")
{
    return SoftwareEditor(true);
}

LM_SCREENSHOT("identity-editor")
{
    auto vault = std::make_unique<test::TShotVault>();
    auto item = AddItem(*vault, 4, QStringLiteral("Mira at work"), "1D0C4B2A9E8F4A6B8C7D6E5F4A3B2C1D");
    // The cast is not checked at run time: it relies on kind 4 giving a TLmIdentity, so the kind
    // above and the type here must change together.
    auto* identity = static_cast<TLmIdentity*>(item.get());
    identity->SetFirstName(QStringLiteral("Mira"));
    identity->SetInitial(QStringLiteral("K."));
    identity->SetLastName(QStringLiteral("Lindqvist"));
    identity->SetSex(QStringLiteral("female"));
    TDateTime birth = 0;
    TryEncodeDate(1984, 11, 9, birth);
    identity->SetBirthDate(birth);
    identity->SetOccupation(QStringLiteral("Engineer"));
    identity->SetCompany(QStringLiteral("Northwind Traders"));
    identity->SetDepartment(QStringLiteral("Research"));
    identity->SetJobTitle(QStringLiteral("Team lead"));
    identity->SetCountry("ca");
    identity->SetState(QStringLiteral("Ontario"));
    identity->SetAddress(QStringLiteral("12 Bay Street\nSuite 400"));
    identity->SetCity(QStringLiteral("Toronto"));
    identity->SetZip("M5J 2N8");
    identity->SetDefaultPhone("+1 416 555 0100");
    identity->SetCellPhone("+1 416 555 0102");
    identity->SetUserName(QStringLiteral("mira.k"));
    identity->SetEmail("mira@example.org");
    identity->SetWebSite("https://example.org");
    identity->SetMessengerId(1, QStringLiteral("mira.lindqvist"));
    identity->SetNotes(QStringLiteral("Use for conference registrations."));
    identity->SetTags(QStringLiteral("work\ntravel"));
    // All values were set on the item beforehand, so loading it is enough and no control is filled
    // by hand.
    auto form = std::make_unique<TFrmIdentityEdit>(nullptr, vault.get());
    form->LoadItem(item.get());
    new TKeep(form.get(), std::move(vault), std::move(item));
    return form;
}

LM_SCREENSHOT("wallet-kind-chooser")
{
    auto vault = std::make_unique<test::TShotVault>();
    // The chooser takes the address of the template list in its constructor, so the keeper has to
    // exist first. It starts without a parent and is handed to the form once there is one; no item
    // is needed here.
    auto* keep = new TKeep(nullptr, std::move(vault), nullptr);
    // A kind for which no template is created is left out of the list.
    for (int kind : {2, 7, 21, 22, 23, 24, 25, 26})
        if (auto temp = CreateResourceTemplate(true, kind))
            keep->Templates.Add(std::move(temp));
    auto form = std::make_unique<TFrmWalletItemAdd>(nullptr, QStringLiteral("Wallet"), &keep->Templates);
    keep->setParent(form.get());
    return form;
}

LM_SCREENSHOT("bank-account-editor")
{
    auto vault = std::make_unique<test::TShotVault>();
    auto item = AddItem(*vault, 7, QStringLiteral("Everyday account"), "2E1D0C4B3A9F4E8D7C6B5A4F3E2D1C0B");
    item->SetTags(QStringLiteral("bank"));
    item->SetNotes(QStringLiteral("Online banking needs the card reader."));
    auto form = TFrmWalletItemEdit::CreateNew(nullptr, true, vault.get());
    form->LoadItem(item.get());
    FillFields(*form, {{"bankName", QStringLiteral("First Harbour Bank")},
                       {"owner", QStringLiteral("Mira Lindqvist")},
                       {"accountType", QStringLiteral("1")},
                       {"routingNo", QStringLiteral("021000021")},
                       {"accountNo", QStringLiteral("4401 2288 19")},
                       {"swift", QStringLiteral("FHBKUS33")},
                       {"telephonePin", QStringLiteral("7305")},
                       {"branchPhone", QStringLiteral("+1 212 555 0199")},
                       {"branchAddress", QStringLiteral("5 Harbour Plaza, New York")}});
    new TKeep(form.get(), std::move(vault), std::move(item));
    // The form is returned without being shown, so its sections stay as LoadItem left them; the
    // renderer shows it before taking the picture.
    return form;
}

LM_SCREENSHOT("passport-detail")
{
    auto vault = std::make_unique<test::TShotVault>();
    auto item = AddItem(*vault, 23, QStringLiteral("Passport"), "3F2E1D0C4B5A4F9E8D7C6B5A4F3E2D1C");
    {
        // Saved through the editor, as a user makes it.
        auto editor = TFrmWalletItemEdit::CreateNew(nullptr, true, vault.get());
        editor->LoadItem(item.get());
        FillFields(*editor, {{"type", QStringLiteral("P")},
                             {"issuing_country", QStringLiteral("Canada")},
                             {"number", QStringLiteral("HK512093")},
                             {"fullname", QStringLiteral("Mira K. Lindqvist")},
                             {"sex", QStringLiteral("1")},
                             {"nationality", QStringLiteral("Canadian")},
                             {"issuing_authority", QStringLiteral("Passport Canada")},
                             {"birthdate", QStringLiteral("9|11|1984")},
                             {"birthplace", QStringLiteral("Gothenburg")},
                             {"issue_date", QStringLiteral("14|3|2022")},
                             {"expiry_date", QStringLiteral("14|3|2032")}});
        // The note has its own memo outside the template's fields, so it is set directly, and
        // before SaveItem so that it is saved too.
        editor->edtNote->setPlainText(QStringLiteral("Renew six months before travel to the US."));
        editor->SaveItem();
    }
    return test::DetailPane<TFrmWalletItemDetail, TKeep>(std::move(vault), std::move(item));
}

LM_SCREENSHOT("software-detail")
{
    auto vault = std::make_unique<test::TShotVault>();
    auto item = AddItem(*vault, 6, QStringLiteral("Photo editor"), "4A3B2C1D0E9F4A8B7C6D5E4F3A2B1C0D");
    {
        auto editor = TFrmWalletItemEdit::CreateNew(nullptr, true, vault.get());
        editor->LoadItem(item.get());
        // The code has a line break and no bar, so FillFields passes it on whole, and the detail
        // frame gets a value of two lines.
        FillFields(*editor, {{"product_version", QStringLiteral("7.2")},
                             {"reg_code", QStringLiteral("QX7R-2KLM-P9TZ\n44AB-77CD-E1F0")},
                             {"reg_name", QStringLiteral("Mira Lindqvist")}});
        editor->SaveItem();
    }
    return test::DetailPane<TFrmWalletItemDetail, TKeep>(std::move(vault), std::move(item));
}

LM_SCREENSHOT("new-password")
{
    auto vault = std::make_unique<test::TShotVault>();
    // The item gets no password here, so the form is loaded with little more than a title.
    auto item = AddItem(*vault, 5, QStringLiteral("Generated Password"), "4AF96C23A50423A64FE614CACA39589E");
    auto form = std::make_unique<TFrmPasswordNew>(nullptr, vault.get());
    form->LoadItem(item.get());
    new TKeep(form.get(), std::move(vault), std::move(item));
    return form;
}

LM_SCREENSHOT("password-editor")
{
    auto vault = std::make_unique<test::TShotVault>();
    auto item = AddItem(*vault, 5, QStringLiteral("Router admin"), "5B4A3F2E1D0C6B5A4F9E8D7C6B5A4F3E");
    // Kind 5 has to give a TLmPassword for this unchecked cast to hold. The values are set before
    // LoadItem, which reads them into the form.
    auto* password = static_cast<TLmPassword*>(item.get());
    password->SetPassword(u"IbG9UMLUyyFVh6hi");
    password->SetURLs(true, QStringLiteral("http://192.168.1.1"));
    password->SetNotes(QStringLiteral("Reset button on the back."));
    password->SetTags(QStringLiteral("home\nnetwork"));
    auto form = std::make_unique<TFrmPasswordEdit>(nullptr, vault.get());
    form->LoadItem(item.get());
    new TKeep(form.get(), std::move(vault), std::move(item));
    return form;
}

LM_SCREENSHOT("password-detail")
{
    auto vault = std::make_unique<test::TShotVault>();
    auto item = AddItem(*vault, 5, QStringLiteral("Router admin"), "6C5B4A3F2E1D7C6B5A4F9E8D7C6B5A4F");
    auto* password = static_cast<TLmPassword*>(item.get());
    password->SetPassword(u"IbG9UMLUyyFVh6hi");
    password->SetURLs(true, QStringLiteral("http://192.168.1.1"));
    password->SetNotes(QStringLiteral("Reset button on the back.\nChanged after the firmware update."));
    // The detail frame is given the item itself, so what the setters above put into it is shown
    // without a save through an editor.
    return test::DetailPane<TFrmPasswordDetail, TKeep>(std::move(vault), std::move(item));
}
