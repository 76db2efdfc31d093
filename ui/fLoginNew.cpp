/*
 * Creates a login from a short form: title, user name, password, URL and notes. LoadItem resets
 * the login's fields and puts a freshly generated password in the edit, which the user can keep,
 * overtype or replace through the generator dialog. What the edits hold goes into the item only in
 * SaveItem. The generator dialog is created on first use and kept until the form is destroyed.
 */
#include "ui/fLoginNew.h"

#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "platform/vcl/VclModal.h"
#include "ui/fGeneratePassword.h"
#include "ui/fNoteEdit.h"
#include "ui/uClipboard.h"
#include "ui/uControls.h"
#include "ui/uEdit.h"
#include "ui/uMemo.h"
#include "ui/uRandomPassword.h"
#include "vault/uItems.h"
#include "vault/uLoginFields.h"

#include <QLabel>
#include <QPushButton>

namespace lm {

namespace {

// Unscaled layout units; Scale() is applied where they are used. Captions end at 8 + 72 = 80, 8
// short of the edits at kLeft, and the wide edits span 440 - 88 - 8 = 344.
constexpr int kDesignWidth = 440;
constexpr int kDesignHeight = 291;
constexpr int kLeft = 88;

} // namespace

TFrmLoginNew::TFrmLoginNew(QWidget* owner, TKeychain* keychain) : TFrmEditBase(owner, keychain)
{
    setObjectName(QStringLiteral("FrmLoginNew"));
    setWindowTitle(QString::fromUtf8(LM_TR_NOOP("Login")));
    imgCropped->hide();
    const int valueWidth = Scale(kDesignWidth - kLeft - 8);
    const int editWidth = Scale(186);
    // The buddy is given at creation, so each edit has to be built before its caption.
    auto caption = [this](const char* name, const char* text, int top, QWidget* buddy) {
        auto* label = new QLabel(QString::fromUtf8(text), this);
        label->setObjectName(QString::fromLatin1(name));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setGeometry(Scale(8), Scale(top), Scale(kLeft - 16), Scale(22));
        label->setBuddy(buddy);
        return label;
    };
    auto button = [this](const char* name, const char* text, QStringView glyph, int left, int top,
                         int width) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(QIcon(QPixmap::fromImage(ControlGlyph(glyph))));
        // The button is 25 high beside an edit of 22, so it starts 1 higher: for the row at 48 it
        // spans 47 to 72 and the edit 48 to 70.
        b->setGeometry(Scale(left), Scale(top) - Scale(1), Scale(width), Scale(25));
        return b;
    };
    edtTitle->setGeometry(Scale(kLeft), Scale(16), valueWidth, Scale(22));

    edtUserName = new TTntEdit(this);
    edtUserName->setObjectName(QStringLiteral("edtUserName"));
    edtUserName->AccessibleName = Translate("Username");
    edtUserName->setGeometry(Scale(kLeft), Scale(48), editWidth, Scale(22));
    lblUserName = caption("lblUserName", LM_TR_NOOP("Username:"), 48, edtUserName);
    btnUsername = button("btnUsername", LM_TR_NOOP("Copy"), u"Copy", kLeft + 190, 48, 70);

    edtPassword = new TTntEdit(this);
    edtPassword->setObjectName(QStringLiteral("edtPassword"));
    edtPassword->AccessibleName = Translate("Password");
    edtPassword->SetPasswordChar(QChar(0x2022));
    QFont font = edtPassword->font();
    font.setFamily(ReadSettingString(siPasswordFontName));
    edtPassword->setFont(font);
    edtPassword->setGeometry(Scale(kLeft), Scale(80), editWidth, Scale(22));
    lblPassword = caption("lblPassword", LM_TR_NOOP("Password:"), 80, edtPassword);
    btnPassword = button("btnPassword", LM_TR_NOOP("Copy"), u"Copy", kLeft + 190, 80, 70);
    // The password row fills the form's width: the edit ends at 274, Copy spans 278 to 348 and
    // Generate 352 to 432, which is 440 less the margin of 8.
    btnGenerate = button("btnGenerate", LM_TR_NOOP("&Generate"), u"type-password-16px", kLeft + 264, 80, 80);

    edtLocation = new TTntEdit(this);
    edtLocation->setObjectName(QStringLiteral("edtLocation"));
    edtLocation->AccessibleName = Translate("URL");
    edtLocation->setGeometry(Scale(kLeft), Scale(112), valueWidth, Scale(22));
    lblLocation = caption("lblLocation", LM_TR_NOOP("URL:"), 112, edtLocation);

    edtNotes = new TTntMemo(this);
    edtNotes->setObjectName(QStringLiteral("edtNotes"));
    edtNotes->AccessibleName = Translate("Notes");
    edtNotes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    lblNotes = caption("lblNotes", LM_TR_NOOP("Notes:"), 144, edtNotes);
    // Overrides the vertical centring from caption(), so that the text stands beside the first
    // line of the tall memo.
    lblNotes->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // The memo takes the height left between its top at 144 and a margin of 8 above the bottom
    // band, so it shrinks if the band grows.
    const int notesBottom = Scale(kDesignHeight) - BottomBandHeight() - Scale(8);
    edtNotes->setGeometry(Scale(kLeft), Scale(144), valueWidth, notesBottom - Scale(144));

    // Copy takes what the edit holds at the moment of the click, saved or not. The local text is
    // overwritten only after the clipboard call has used it.
    connect(btnUsername, &QPushButton::clicked, this, [this] {
        QString text = edtUserName->ReadText();
        GetLmClipboard().SetText(text);
        text.fill(u'\0');
    });
    connect(btnPassword, &QPushButton::clicked, this, [this] {
        QString text = edtPassword->ReadText();
        GetLmClipboard().SetText(text);
        text.fill(u'\0');
    });
    connect(btnGenerate, &QPushButton::clicked, this, &TFrmLoginNew::Generate);
    setFixedSize(Scale(kDesignWidth), Scale(kDesignHeight));
    FormCreated();
}

TFrmLoginNew::~TFrmLoginNew()
{
    // The dialog was opened for this form, so it goes while the form's own controls still exist.
    // The edit can still be reached on the next line because Qt deletes child widgets later, in
    // the base destructor.
    m_generator.reset();
    edtPassword->WriteText(QString());
}

int TFrmLoginNew::ItemClass() const
{
    return TLmLogin::ClassKind;
}

// Acts on the login at once by resetting its fields, so it suits a new login rather than one with
// fields to keep. The generated password follows the user's generator settings and goes to the
// edit alone. An item that isn't a login gets just the base class's loading.
void TFrmLoginNew::LoadItem(TLmItem* item)
{
    TFrmEditBase::LoadItem(item);
    auto* login = dynamic_cast<TLmLogin*>(item);
    if (!login)
        return;
    login->GetFields().ResetToDefault(false);
    const ISecureStringA password =
        GeneratePassword(ReadSettingInteger(siGenerateLength), ReadSettingInteger(siGenerateDigits),
                         ReadSettingInteger(siGenerateSymbols), ReadSettingBool(siAllowRepeats),
                         ReadSettingBool(siAvoidAmbiguous));
    QString text = QString::fromUtf8(password->Text());
    edtPassword->WriteText(text);
    text.fill(u'\0');
}

void TFrmLoginNew::ArrangeTabStops(QList<QWidget*>& stops)
{
    // Tab goes from field to field as the user types; the fields' buttons follow the last one.
    for (QWidget* button : {static_cast<QWidget*>(btnUsername), static_cast<QWidget*>(btnPassword),
                            static_cast<QWidget*>(btnGenerate)}) {
        // Removing before appending moves a button that is already listed and keeps it from
        // appearing twice. The three end up last, in the order of the loop's list.
        stops.removeAll(button);
        stops << button;
    }
}

// Reuses one dialog for the life of the form. From the second call on, its frame is told to
// generate again before it is shown, so it doesn't reopen on the earlier password. Cancel leaves
// the password edit as it was.
void TFrmLoginNew::Generate()
{
    if (!m_generator)
        m_generator = std::make_unique<TFrmGeneratePassword>(this);
    else
        m_generator->Frame->Generate(nullptr);
    const bool ok = GeneratorShow ? GeneratorShow(*m_generator)
                                  : m_generator->ShowModal(TLoopSite::LoginNewGenerator) == mrOk;
    if (!ok)
        return;
    QString password = m_generator->Password();
    edtPassword->WriteText(password);
    password.fill(u'\0');
}

// Writes all edits to the item within one Modify call and does nothing without an item. Title,
// notes and URL are set for any kind of item, the user name and password only for a login.
// Trailing white space is cut from the notes.
void TFrmLoginNew::SaveItem()
{
    TLmItem* item = Item();
    if (!item)
        return;
    item->Modify([&] {
        item->SetTitle(edtTitle->ReadText());
        item->SetNotes(TrimRight(edtNotes->toPlainText()));
        item->SetURLs(true, edtLocation->ReadText());
        if (auto* login = dynamic_cast<TLmLogin*>(item)) {
            webform::TLmFields& fields = login->GetFields();
            fields.SetUserName(edtUserName->ReadText());
            QString password = edtPassword->ReadText();
            fields.SetPassword(password);
            password.fill(u'\0');
            // Must come after both setters, so that the saved fields include the new user name and
            // password.
            fields.Save();
        }
    });
}

} // namespace lm
