/*
 * Builds and runs the identity editor: title, notes and tags on top, and below them a scroll box
 * with four group boxes in two columns. The constructor registers each box and its rows in m_rows,
 * which later drives the row layout, the column widths and the shortening of labels. LoadItem
 * copies an identity into the controls and SaveItem writes them back, while free functions convert
 * sex, birth date and address between their stored and shown forms. Size changes of the form reach
 * PlaceControls and those of the scroll viewport SBResize; both end in LayOutRows.
 */
#include "ui/fIdentityEdit.h"

#include "foundation/uTranslate.h"
#include "ui/fNoteEdit.h"
#include "ui/uCombo.h"
#include "ui/uEdit.h"
#include "ui/uMemo.h"
#include "ui/uScrollBox.h"
#include "ui/uTagEditor.h"
#include "vault/uCountryMapping.h"
#include "vault/uIdentity.h"

#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>

namespace lm {

namespace {

// The opening size in unscaled units. The width is also the form's minimum and the height its
// maximum, so the user can widen the form and lower it, but not the reverse.
constexpr int kDesignWidth = 742;
constexpr int kDesignHeight = 692;
constexpr int kLeft = 110;
// Just below the tag panel, which starts at 100 and is 66 high, so it ends at 166.
constexpr int kScrollTop = 169;
// Rows inside the boxes.
constexpr int kRowTop = 22;
// A row is 22 high, so a step of 28 leaves 6 between rows. Box heights are fixed in the
// constructor: nine rows in gbIdentification end at 22 + 8 * 28 + 22 = 268 of its 274. A box that
// gains a row needs more height, and a box below it has to move down.
constexpr int kRowStep = 28;
constexpr int kLabelLeft = 6;
constexpr int kLabelWidth = 118;
constexpr int kRowHeight = 22;

// The values every interface language stores.
constexpr const char* kSexValues[] = {"male", "female"};

} // namespace

// Turns the combo index into the stored word, which does not depend on the interface language. An
// index outside the table, such as the -1 of an empty selection, gives an empty string.
QString IdentitySexValue(int index)
{
    if (index < 0 || index >= int(std::size(kSexValues)))
        return {};
    return QString::fromLatin1(kSexValues[index]);
}

// The reverse of IdentitySexValue, ignoring case, so "Male" also gives 0. An empty or unknown
// value gives -1, which leaves the combo box without a selection.
int IdentitySexIndex(const QString& value)
{
    for (int i = 0; i < int(std::size(kSexValues)); ++i)
        if (value.compare(QLatin1StringView(kSexValues[i]), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Cuts at the first line feed and trims the end of the first part only. Later line feeds stay in
// the second part: "a \nb\nc" gives "a" and "b\nc".
std::pair<QString, QString> SplitAddress(const QString& address)
{
    const qsizetype feed = address.indexOf(u'\n');
    if (feed < 0)
        return {TrimRight(address), {}};
    return {TrimRight(address.left(feed)), address.mid(feed + 1)};
}

// Adds the line feed only when there is a second line, so a one-line address is stored without a
// trailing break. An empty first line still keeps its break, so that SplitAddress puts the text
// back into the second field.
QString JoinAddress(const QString& line1, const QString& line2)
{
    return line2.isEmpty() ? line1 : line1 + u'\n' + line2;
}

// Combines the three birth date controls into one date. Text that is not a number counts as 0, and
// the zero-based month index is raised by one, so an empty month selection (-1) becomes month 0.
// When TryEncodeDate refuses the combination, the result is 0, which LoadItem shows as empty
// controls.
TDateTime IdentityBirthDate(const QString& dayText, int monthIndex, const QString& yearText)
{
    bool ok = false;
    int year = yearText.trimmed().toInt(&ok);
    if (!ok)
        year = 0;
    int day = dayText.trimmed().toInt(&ok);
    if (!ok)
        day = 0;
    TDateTime date = 0;
    if (!TryEncodeDate(year, monthIndex + 1, day, date))
        return 0;
    return date;
}

// Splits the client width into two equal columns, keeping a margin of m at the left, 2 * m between
// the columns and m at the right, plus the scroll bar's width when the content overflows. For a
// width of 742, m = 8 and no overflow, Width is (742 - 8 - 24) / 2 = 355 and RightX is 742 - 8 -
// 355 = 379. With a scroll bar of 17 they become 346 and 371.
TIdentityColumns IdentityColumns(int clientWidth, int m, int scrollBarWidth, bool overflows)
{
    const int a = m + (overflows ? scrollBarWidth : 0);
    TIdentityColumns columns;
    columns.Width = (clientWidth - a - 3 * m) / 2;
    const int right = clientWidth - a - columns.Width;
    // The lower bound keeps a right-hand box beyond an m of 8 even in a very narrow client area;
    // SBResize tells the columns apart by that position.
    columns.RightX = right > 9 ? right : 10;
    return columns;
}

// Drops characters before the last one until the caption fits, so a label keeps its colon. If each
// character is 10 wide, "Username:" in a width of 60 becomes "User…:". When nothing is left to
// drop, the ellipsis and the last character are returned even if they are still too wide.
QString ShortenBeforeLastChar(const QString& caption, int width, const TCaptionWidth& textWidth)
{
    if (caption.isEmpty() || textWidth(caption) <= width)
        return caption;
    const QString ellipsis = QStringLiteral("\u2026");
    const QChar last = caption.back();
    QString body = caption.left(caption.size() - 1);
    while (!body.isEmpty() && textWidth(body + ellipsis + last) > width)
        body.chop(1);
    return body + ellipsis + last;
}

TFrmIdentityEdit::TFrmIdentityEdit(QWidget* owner, TKeychain* keychain) : TFrmEditBase(owner, keychain)
{
    setObjectName(QStringLiteral("FrmIdentityEdit"));
    setWindowTitle(QString::fromUtf8(LM_TR_NOOP("Identity")));
    SetGradient(false);
    imgCropped->hide();
    lblTitle->setGeometry(Scale(8), Scale(8), Scale(kLeft - 16), Scale(22));
    edtTitle->setGeometry(Scale(kLeft), Scale(8), Scale(624), Scale(22));

    lblNote = new QLabel(QString::fromUtf8(LM_TR_NOOP("Notes:")), this);
    lblNote->setObjectName(QStringLiteral("lblNote"));
    lblNote->setAlignment(Qt::AlignRight | Qt::AlignTop);
    lblNote->setGeometry(Scale(8), Scale(41), Scale(kLeft - 16), Scale(18));
    edtNote = new TTntMemo(this);
    edtNote->setObjectName(QStringLiteral("edtNote"));
    edtNote->AccessibleName = Translate("Notes");
    edtNote->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edtNote->setGeometry(Scale(kLeft), Scale(38), Scale(624), Scale(58));
    lblNote->setBuddy(edtNote);
    lblTags = new QLabel(QString::fromUtf8(LM_TR_NOOP("Tags:")), this);
    lblTags->setObjectName(QStringLiteral("lblTags"));
    lblTags->setAlignment(Qt::AlignRight | Qt::AlignTop);
    lblTags->setGeometry(Scale(8), Scale(103), Scale(kLeft - 16), Scale(18));
    pnlTagEdit = new QWidget(this);
    pnlTagEdit->setObjectName(QStringLiteral("pnlTagEdit"));
    pnlTagEdit->setGeometry(Scale(kLeft), Scale(100), Scale(624), Scale(66));
    TagEditor = CreateTagEditor(pnlTagEdit);
    // With automatic sizing off, the labels keep the widths set above, against which their text is
    // right-aligned.
    for (QLabel* label : {lblTitle, lblNote, lblTags})
        SetLabelAutoSize(label, false);

    SB = new TScrollBox(this);
    SB->setObjectName(QStringLiteral("SB"));
    SB->setFrameShape(QFrame::NoFrame);
    SB->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    SB->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The box scrolls to the focused control; it is no tab stop of its own.
    SB->setFocusPolicy(Qt::NoFocus);
    // SBResize sizes the content widget itself, because the column widths depend on whether the
    // scroll bar is needed.
    SB->setWidgetResizable(false);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("SBContent"));
    SB->setWidget(m_content);
    // The viewport also changes size when a scroll bar appears or goes, without any resize of the
    // form; eventFilter passes such changes to SBResize.
    SB->viewport()->installEventFilter(this);

    // m_content must exist by now, as NewBox makes it the parent of the boxes. The order of the
    // AddRow and AddEditRow calls for a box is the order of its rows from top to bottom.
    gbIdentification = NewBox("gbIdentification", LM_TR_NOOP("Identification"), {8, 8, 342, 274});
    edtFirstName = AddEditRow(gbIdentification, LM_TR_NOOP("First Name:"), "edtFirstName");
    edtInitial = AddEditRow(gbIdentification, LM_TR_NOOP("Initial:"), "edtInitial");
    edtLastName = AddEditRow(gbIdentification, LM_TR_NOOP("Last Name:"), "edtLastName");
    cboSex = new TComboBox(gbIdentification);
    cboSex->setObjectName(QStringLiteral("cboSex"));
    cboSex->AccessibleName = Translate("Sex");
    // The order of these entries has to match kSexValues, since load and save exchange only the
    // index.
    cboSex->addItem(QString::fromUtf8(LM_TR_NOOP("Male")));
    cboSex->addItem(QString::fromUtf8(LM_TR_NOOP("Female")));
    // Qt selects the first entry added to an empty combo box, so the selection is cleared after
    // filling. Otherwise an untouched form would already hold a value.
    cboSex->setCurrentIndex(-1);
    AddRow(gbIdentification, LM_TR_NOOP("Sex:"), {cboSex});
    edtBirthDay = new TTntEdit(gbIdentification);
    edtBirthDay->setObjectName(QStringLiteral("edtBirthDay"));
    edtBirthDay->AccessibleName = Translate("Day");
    cboBirthMonth = new TComboBox(gbIdentification);
    cboBirthMonth->setObjectName(QStringLiteral("cboBirthMonth"));
    cboBirthMonth->AccessibleName = Translate("Month");
    for (int month = 1; month <= 12; ++month)
        cboBirthMonth->addItem(LongMonthName(month));
    cboBirthMonth->setCurrentIndex(-1);
    edtBirthYear = new TTntEdit(gbIdentification);
    edtBirthYear->setObjectName(QStringLiteral("edtBirthYear"));
    edtBirthYear->AccessibleName = Translate("Year");
    AddRow(gbIdentification, LM_TR_NOOP("Birth Date:"), {edtBirthDay, cboBirthMonth, edtBirthYear});
    edtOccupation = AddEditRow(gbIdentification, LM_TR_NOOP("Occupation:"), "edtOccupation");
    edtCompany = AddEditRow(gbIdentification, LM_TR_NOOP("Company:"), "edtCompany");
    edtDepartment = AddEditRow(gbIdentification, LM_TR_NOOP("Department:"), "edtDepartment");
    edtJobTitle = AddEditRow(gbIdentification, LM_TR_NOOP("Job Title:"), "edtJobTitle");

    gbAddress = NewBox("gbAddress", LM_TR_NOOP("Address"), {8, 290, 342, 194});
    cboCountry = new TComboBox(gbAddress);
    cboCountry->setObjectName(QStringLiteral("cboCountry"));
    cboCountry->AccessibleName = Translate("Country");
    TCountryMapping countries;
    // The entries follow the order of TCountryMapping, because LoadItem and SaveItem use the combo
    // index directly as an index into that mapping.
    for (qsizetype i = 0; i < countries.Count(); ++i)
        cboCountry->addItem(countries.GetName(i));
    cboCountry->setCurrentIndex(-1);
    AddRow(gbAddress, LM_TR_NOOP("Country:"), {cboCountry});
    edtState = AddEditRow(gbAddress, LM_TR_NOOP("State/Province:"), "edtState");
    edtAddress1 = AddEditRow(gbAddress, LM_TR_NOOP("Address Line 1:"), "edtAddress1");
    edtAddress2 = AddEditRow(gbAddress, LM_TR_NOOP("Address Line 2:"), "edtAddress2");
    edtCity = AddEditRow(gbAddress, LM_TR_NOOP("City/Town/Suburb:"), "edtCity");
    edtZip = AddEditRow(gbAddress, LM_TR_NOOP("Zip/Postal Code:"), "edtZip");

    gbPhone = NewBox("gbPhone", LM_TR_NOOP("Telephone"), {366, 8, 368, 140});
    edtDefault = AddEditRow(gbPhone, LM_TR_NOOP("Default:"), "edtDefault");
    edtHome = AddEditRow(gbPhone, LM_TR_NOOP("Home:"), "edtHome");
    edtCell = AddEditRow(gbPhone, LM_TR_NOOP("Cell:"), "edtCell");
    edtBusiness = AddEditRow(gbPhone, LM_TR_NOOP("Business:"), "edtBusiness");

    gbDetails = NewBox("gbDetails", LM_TR_NOOP("Internet Details"), {366, 156, 368, 328});
    edtUserName = AddEditRow(gbDetails, LM_TR_NOOP("Username:"), "edtUserName");
    edtReminderQ = AddEditRow(gbDetails, LM_TR_NOOP("Reminder Question:"), "edtReminderQ");
    edtReminderA = AddEditRow(gbDetails, LM_TR_NOOP("Reminder Answer:"), "edtReminderA");
    edtEmail = AddEditRow(gbDetails, LM_TR_NOOP("Email:"), "edtEmail");
    edtWebSite = AddEditRow(gbDetails, LM_TR_NOOP("Website:"), "edtWebSite");
    edtICQ = AddEditRow(gbDetails, LM_TR_NOOP("ICQ:"), "edtICQ");
    edtSkype = AddEditRow(gbDetails, LM_TR_NOOP("Skype:"), "edtSkype");
    edtAIM = AddEditRow(gbDetails, LM_TR_NOOP("AOL/AIM:"), "edtAIM");
    edtYahoo = AddEditRow(gbDetails, LM_TR_NOOP("Yahoo:"), "edtYahoo");
    edtMSN = AddEditRow(gbDetails, LM_TR_NOOP("MSN:"), "edtMSN");
    edtForumSig = AddEditRow(gbDetails, LM_TR_NOOP("Forum Signature:"), "edtForumSig");

    resize(Scale(kDesignWidth), Scale(kDesignHeight));
    setMinimumWidth(Scale(kDesignWidth));
    setMaximumHeight(Scale(kDesignHeight));
    setMinimumHeight(std::max(Scale(kScrollTop) + btnOK->height() + Scale(16),
                              Scale(kScrollTop) + BottomBandHeight() + Scale(16)));
    PlaceControls();
    FormCreated();
}

// Creates a box from unscaled coordinates and registers it in m_rows with no rows yet. This has to
// happen before the first AddRow for the box, which looks it up there.
QGroupBox* TFrmIdentityEdit::NewBox(const char* name, const char* caption, QRect designed)
{
    auto* box = new QGroupBox(QString::fromUtf8(caption), m_content);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(Scale(designed.x()), Scale(designed.y()), Scale(designed.width()),
                     Scale(designed.height()));
    m_rows.push_back({box, {}});
    return box;
}

TTntEdit* TFrmIdentityEdit::AddEditRow(QGroupBox* box, const char* caption, const char* name)
{
    auto* edit = new TTntEdit(box);
    edit->setObjectName(QString::fromLatin1(name));
    // The accessible name is the caption without its colon, cut before translation, so "First
    // Name:" is looked up as "First Name".
    QString accessible = QString::fromUtf8(caption);
    if (accessible.endsWith(u':'))
        accessible.chop(1);
    edit->AccessibleName = Translate(accessible.toUtf8().constData());
    AddRow(box, caption, {edit});
    return edit;
}

// Adds a captioned row to a registered box and lays the box out again. A row holds either one
// control or three: LayOutRows places three as a date, and otherwise only the first.
void TFrmIdentityEdit::AddRow(QGroupBox* box, const char* caption, std::vector<QWidget*> controls)
{
    auto* label = new QLabel(QString::fromUtf8(caption), box);
    // Swaps the three-letter prefix of the first control's name, so "edtBirthDay" gives
    // "lblBirthDay". The control must therefore have its name before it is passed in.
    label->setObjectName(QStringLiteral("lbl") + controls.front()->objectName().mid(3));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    SetLabelAutoSize(label, false);
    // The label's buddy and name use controls.front(), so both are set before the vector is moved
    // into m_rows.
    label->setBuddy(controls.front());
    for (auto& [owner, rows] : m_rows)
        if (owner == box) {
            rows.push_back({label, std::move(controls)});
            break;
        }
    LayOutRows(box);
}

// Places the rows of one box from its current width, so it has to run again whenever that width
// changes. Unscaled, the controls start at 6 + 118 + 6 = 130 and end 8 before the box's right
// edge; in a box 342 wide a single control gets 334 - 130 = 204.
void TFrmIdentityEdit::LayOutRows(QGroupBox* box)
{
    for (auto& [owner, rows] : m_rows) {
        if (owner != box)
            continue;
        const int left = Scale(kLabelLeft + kLabelWidth + 6);
        const int right = box->width() - Scale(8);
        int y = Scale(kRowTop);
        for (TRow& row : rows) {
            row.Label->setGeometry(Scale(kLabelLeft), y, Scale(kLabelWidth), Scale(kRowHeight));
            if (row.Controls.size() == 3) {
                // Day, month and year of the birth date.
                const int day = Scale(40), year = Scale(52), gap = Scale(4);
                row.Controls[0]->setGeometry(left, y, day, Scale(kRowHeight));
                row.Controls[2]->setGeometry(right - year, y, year, Scale(kRowHeight));
                // The month takes what the day and year leave over. In a box 342 wide the day
                // covers 130 to 170, the year starts at 282, and the month gets 104 from 174 on.
                // The lower bound of 0 prevents a negative width in a narrow box.
                row.Controls[1]->setGeometry(left + day + gap, y,
                                             std::max(0, right - year - gap - left - day - gap),
                                             Scale(kRowHeight));
            } else {
                row.Controls[0]->setGeometry(left, y, std::max(0, right - left), Scale(kRowHeight));
            }
            y += Scale(kRowStep);
        }
    }
}

int TFrmIdentityEdit::ItemClass() const
{
    return TLmIdentity::ClassKind;
}

// A null item gives false as well, since dynamic_cast of a null pointer yields null.
bool TFrmIdentityEdit::CanEdit(TLmItem* item)
{
    return dynamic_cast<TLmIdentity*>(item) != nullptr;
}

void TFrmIdentityEdit::LoadItem(TLmItem* item)
{
    if (!item)
        return;
    item->BeginUpdate();
    // Ends the update on each way out of the function, including the early return for an item that
    // is not an identity.
    struct TEnd
    {
        TLmItem* item;
        ~TEnd() { item->EndUpdate(); }
    } end{item};
    TFrmEditBase::LoadItem(item);
    // Tags are kept as one text with a line feed between them. Skipping empty parts means that an
    // item without tags gives an empty list and not one blank tag.
    TagEditor->SetTags(item->GetTags().split(u'\n', Qt::SkipEmptyParts));
    edtNote->setPlainText(item->GetNotes());
    auto* identity = dynamic_cast<TLmIdentity*>(item);
    if (!identity)
        return;
    edtFirstName->WriteText(identity->FirstName());
    edtInitial->WriteText(identity->Initial());
    edtLastName->WriteText(identity->LastName());
    cboSex->setCurrentIndex(IdentitySexIndex(identity->Sex()));
    const TDateTime birth = identity->BirthDate();
    if (birth > 0) {
        const QDate date = DateTimeToQDateTime(birth).date();
        edtBirthDay->WriteText(QString::number(date.day()));
        // The combo index counts months from 0 and QDate from 1: March is month 3 and index 2.
        // IdentityBirthDate adds the one again on save.
        cboBirthMonth->setCurrentIndex(date.month() - 1);
        edtBirthYear->WriteText(QString::number(date.year()));
    } else {
        // The controls are cleared explicitly so that no date from an earlier load remains.
        edtBirthDay->WriteText({});
        cboBirthMonth->setCurrentIndex(-1);
        edtBirthYear->WriteText({});
    }
    edtOccupation->WriteText(identity->Occupation());
    edtCompany->WriteText(identity->Company());
    edtDepartment->WriteText(identity->Department());
    edtJobTitle->WriteText(identity->JobTitle());
    TCountryMapping countries;
    cboCountry->setCurrentIndex(int(countries.IndexOfCode(QString::fromUtf8(identity->Country()))));
    edtState->WriteText(identity->State());
    const auto [line1, line2] = SplitAddress(identity->Address());
    edtAddress1->WriteText(line1);
    edtAddress2->WriteText(line2);
    edtCity->WriteText(identity->City());
    edtZip->WriteText(QString::fromUtf8(identity->Zip()));
    edtDefault->WriteText(QString::fromUtf8(identity->DefaultPhone()));
    edtHome->WriteText(QString::fromUtf8(identity->HomePhone()));
    edtCell->WriteText(QString::fromUtf8(identity->CellPhone()));
    edtBusiness->WriteText(QString::fromUtf8(identity->BusinessPhone()));
    edtUserName->WriteText(identity->UserName());
    edtReminderQ->WriteText(identity->ReminderQuestion());
    edtReminderA->WriteText(identity->ReminderAnswer());
    edtEmail->WriteText(QString::fromUtf8(identity->Email()));
    edtWebSite->WriteText(QString::fromUtf8(identity->WebSite()));
    // The position in this array is the messenger index of the identity. SaveItem has the same
    // array, and both must keep the same order or the ids would change places between load and
    // save.
    TTntEdit* const messengers[] = {edtICQ, edtSkype, edtAIM, edtYahoo, edtMSN};
    for (int i = 0; i < int(std::size(messengers)); ++i)
        messengers[i]->WriteText(identity->MessengerId(i));
    edtForumSig->WriteText(identity->ForumSig());
}

void TFrmIdentityEdit::SaveItem()
{
    TLmItem* item = Item();
    if (!item)
        return;
    // The base's changes and all fields of this form are written inside a single Modify call. The
    // return below leaves just the lambda, so an item of another kind still gets the base's
    // changes, its tags and its notes.
    item->Modify([&] {
        TFrmEditBase::SaveItem();
        // Joins the tags with the line feed at which LoadItem splits them; trimming the end here
        // and for the notes drops trailing blanks and empty lines.
        item->SetTags(TrimRight(TagEditor->Tags().join(u'\n')));
        item->SetNotes(TrimRight(edtNote->toPlainText()));
        auto* identity = dynamic_cast<TLmIdentity*>(item);
        if (!identity)
            return;
        identity->SetFirstName(edtFirstName->ReadText());
        identity->SetInitial(edtInitial->ReadText());
        identity->SetLastName(edtLastName->ReadText());
        identity->SetSex(IdentitySexValue(cboSex->currentIndex()));
        identity->SetBirthDate(IdentityBirthDate(edtBirthDay->ReadText(), cboBirthMonth->currentIndex(),
                                                 edtBirthYear->ReadText()));
        identity->SetOccupation(edtOccupation->ReadText());
        identity->SetCompany(edtCompany->ReadText());
        identity->SetDepartment(edtDepartment->ReadText());
        identity->SetJobTitle(edtJobTitle->ReadText());
        TCountryMapping countries;
        // No selection is stored as an empty code; the check also keeps -1 from reaching GetCode
        // as an index.
        identity->SetCountry(cboCountry->currentIndex() < 0
                                 ? QByteArray()
                                 : countries.GetCode(cboCountry->currentIndex()).toUtf8());
        identity->SetState(edtState->ReadText());
        identity->SetAddress(JoinAddress(edtAddress1->ReadText(), edtAddress2->ReadText()));
        identity->SetCity(edtCity->ReadText());
        identity->SetZip(edtZip->ReadText().toUtf8());
        identity->SetDefaultPhone(edtDefault->ReadText().toUtf8());
        identity->SetHomePhone(edtHome->ReadText().toUtf8());
        identity->SetCellPhone(edtCell->ReadText().toUtf8());
        identity->SetBusinessPhone(edtBusiness->ReadText().toUtf8());
        identity->SetUserName(edtUserName->ReadText());
        identity->SetReminderQuestion(edtReminderQ->ReadText());
        identity->SetReminderAnswer(edtReminderA->ReadText());
        identity->SetEmail(edtEmail->ReadText().toUtf8());
        identity->SetWebSite(edtWebSite->ReadText().toUtf8());
        TTntEdit* const messengers[] = {edtICQ, edtSkype, edtAIM, edtYahoo, edtMSN};
        for (int i = 0; i < int(std::size(messengers)); ++i)
            identity->SetMessengerId(i, messengers[i]->ReadText());
        identity->SetForumSig(edtForumSig->ReadText());
    });
}

void TFrmIdentityEdit::FitLabels()
{
    // The boxes' labels first, with the colon kept after the ellipsis; the base then finds
    // them fitting and fits the rest of the form.
    for (auto& [box, rows] : m_rows)
        for (QLabel* label : box->findChildren<QLabel*>()) {
            const QFontMetrics metrics(label->font());
            const QString caption = label->text();
            const QString shortened =
                ShortenBeforeLastChar(caption, label->contentsRect().width(),
                                      [&](const QString& text) { return metrics.horizontalAdvance(text); });
            if (shortened == caption)
                continue;
            // An existing tooltip is left alone. If the labels are fitted again after a first
            // shortening, the text already has an ellipsis, and the tooltip still holds the full
            // caption.
            if (label->toolTip().isEmpty())
                label->setToolTip(caption.endsWith(u':') ? caption.chopped(1) : caption);
            label->setText(shortened);
        }
    TFrmEditBase::FitLabels();
}

// Spreads the boxes over two columns for the current width of SB and sizes the content to match.
// Vertical positions and heights of the boxes stay as designed; just the left edge of the right
// column and the widths change. Resizing the content can show or hide the scroll bar, which
// resizes the viewport and calls back here through eventFilter; m_inResize stops that recursion.
void TFrmIdentityEdit::SBResize()
{
    if (!SB || m_inResize)
        return;
    m_inResize = true;
    const int m = Scale(8);
    // The outer width, which does not change as the scroll bar comes and goes; the bar's width is
    // subtracted explicitly where the content overflows.
    const int clientWidth = SB->width();
    int bottom = 0;
    for (auto& [box, rows] : m_rows)
        bottom = std::max(bottom, box->geometry().bottom() + 1);
    const bool overflows = bottom > SB->height();
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, SB);
    const TIdentityColumns columns = IdentityColumns(clientWidth, m, scrollBar, overflows);
    for (auto& [box, rows] : m_rows) {
        // A box belongs to the right column if it starts beyond the left margin, so the boxes of
        // the left column have to stay at x = m.
        const int x = box->x() > m ? columns.RightX : box->x();
        box->setGeometry(x, box->y(), std::max(0, columns.Width), box->height());
        LayOutRows(box);
    }
    m_content->resize(clientWidth - (overflows ? scrollBar : 0), bottom + m);
    m_inResize = false;
}

void TFrmIdentityEdit::PlaceControls()
{
    if (!SB)
        return;
    // At the design width this gives 742 - 118 = 624, the width the constructor sets for title,
    // notes and tags.
    const int w = width() - Scale(kLeft + 8);
    edtTitle->resize(w, edtTitle->height());
    edtNote->resize(w, edtNote->height());
    pnlTagEdit->resize(w, pnlTagEdit->height());
    // The scroll box fills the space between the tags and the bottom band; the bound of 0 covers a
    // form too low for both.
    SB->setGeometry(0, Scale(kScrollTop), width(),
                    std::max(0, height() - BottomBandHeight() - Scale(kScrollTop)));
    // Called directly as well, so that the columns are laid out even if the new geometry causes no
    // resize event of the viewport.
    SBResize();
}

void TFrmIdentityEdit::resizeEvent(QResizeEvent* event)
{
    TFrmEditBase::resizeEvent(event);
    PlaceControls();
}

bool TFrmIdentityEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && SB && watched == SB->viewport())
        SBResize();
    // The event is passed on in any case, so the base's own filtering still sees it.
    return TFrmEditBase::eventFilter(watched, event);
}

} // namespace lm
