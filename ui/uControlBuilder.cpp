/*
 * Builds the widgets for an item's fields, for reading or for editing, and reads edited ones back
 * into the item. Each value widget carries its field's address as a property, and the parts of a
 * date or address also carry a role, so a label click, the date check and saving can find the
 * field from a widget alone. TBuilder makes one row at a time and moves the caller's top down, so
 * rows stack in call order. Saving goes through TFieldModel and needs the widgets in the order
 * they were built.
 */
#include "ui/uControlBuilder.h"

#include "foundation/uDates.h"
#include "foundation/uEnvironment.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "ui/uCombo.h"
#include "ui/uControlRules.h"
#include "ui/uControls.h"
#include "ui/uForm.h"
#include "ui/uHLink.h"
#include "vault/uCountryMapping.h"
#include "vault/uItems.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>

#include <map>
#include <vector>

namespace lm {

namespace {

constexpr char kTag[] = "Tag";
// Tells apart widgets that share one address: day, month and year, or street, city, state, zip and
// country.
constexpr char kRole[] = "lmFieldRole";
// "stretch": left, top and right anchors (the width follows the parent); "right": top and
// right (the control moves with the parent's right edge).
constexpr char kAnchorRight[] = "lmAnchor";
constexpr int kYearWidth = 60;
constexpr int kDayWidth = 60;
constexpr int kButtonHeight = 22;

void SetTag(QWidget* control, int address)
{
    control->setProperty(kTag, address);
}

QString Role(const QWidget* control)
{
    return control->property(kRole).toString();
}

// Keeps a parent's anchored field controls in step with its width, as the class library's
// anchors do.
class TFieldAnchors : public QObject
{
  public:
    // The parent's width at this moment is the baseline for the first resize, so the anchored
    // controls must be laid out for that width.
    explicit TFieldAnchors(QWidget* parent) : QObject(parent), m_width(parent->width())
    {
        // SetAnchor looks for this name, which keeps a parent from getting a second filter that
        // would apply each change twice.
        setObjectName(QStringLiteral("lmFieldAnchors"));
        parent->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Resize)
            return false;
        auto* parent = static_cast<QWidget*>(watched);
        // Qt sends the resize event after the new size is set. A parent going from 400 to 450
        // gives 50: stretched children grow by 50 and right-bound ones move by 50.
        const int change = parent->width() - m_width;
        m_width = parent->width();
        if (change == 0)
            return false;
        for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const QString anchor = child->property(kAnchorRight).toString();
            if (anchor == u"stretch")
                child->resize(std::max(0, child->width() + change), child->height());
            else if (anchor == u"right")
                child->move(child->x() + change, child->y());
        }
        return false;
    }

  private:
    int m_width;
};

// Records how a control follows its parent's width; a null anchor leaves it fixed at the left. The
// control needs its parent already, and the first anchored child installs the one filter, which
// the parent owns and deletes.
void SetAnchor(QWidget* control, const char* anchor)
{
    if (!anchor)
        return;
    control->setProperty(kAnchorRight, QString::fromLatin1(anchor));
    QWidget* parent = control->parentWidget();
    if (parent && !parent->findChild<QObject*>(QStringLiteral("lmFieldAnchors"), Qt::FindDirectChildrenOnly))
        new TFieldAnchors(parent);
}

bool OldStyleBorders()
{
    return IsWindowsXP() || IsWine();
}

// A read-only box that reads as text on the form.
void MakeDisplayBox(TTntEdit* edit)
{
    edit->setReadOnly(true);
    if (!OldStyleBorders())
        edit->SetBorderStyle(TBorderStyle::bsNone);
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, edit->parentWidget()->palette().color(QPalette::Window));
    edit->setPalette(palette);
}

// Sets the bullet and password font in either state; whether the box starts hidden depends on the
// siConcealPasswords setting.
void ConcealBox(TTntEdit* edit)
{
    edit->SetPasswordChar(u'\u2022');
    QFont font = edit->font();
    font.setFamily(ReadSettingString(siPasswordFontName));
    edit->setFont(font);
    edit->SetConcealed(ReadSettingBool(siConcealPasswords));
}

// TextWidth and CreateTextFieldControl both ask this, so the room set aside and the button itself
// go together.
bool WantsGenerator(const TLmCustomField& field)
{
    return field.IsConcealed() && (field.IsCustomOrTOTP() || field.NameHasPassword());
}

bool SelectAllFirst(TLmItem* item)
{
    auto* login = dynamic_cast<TLmLogin*>(item);
    return login && login->GetCtrlA();
}

// The empty entry and every country by name, the code attached; `code` selected. A code the
// table does not know stays as it is.
void FillCountryCombo(QComboBox* combo, TCountryMapping& countries, const QString& code)
{
    combo->addItem(QString(), QString());
    for (qsizetype i = 0; i < countries.Count(); ++i)
        combo->addItem(countries.GetName(i), countries.GetCode(i));
    const qsizetype index = countries.IndexOfCode(code);
    if (index >= 0) {
        // Row 0 is the blank entry, so the country at table index 4 sits in row 5.
        combo->setCurrentIndex(int(index) + 1);
    } else if (!code.isEmpty()) {
        // The code serves as both caption and data, so saving reads back the same code instead of
        // losing it.
        combo->addItem(code, code);
        combo->setCurrentIndex(combo->count() - 1);
    }
}

// Builds the row of one field. It keeps references to the build settings, the caller's top, the
// section and the field, so all of them must outlive it.
class TBuilder
{
  public:
    TBuilder(const TFieldBuild& build, int& top, int sectionIndex, int fieldIndex, TLmCustomSection& section,
             TLmCustomField& field)
        : b(build), m_top(top), m_section(section), m_field(field), m_model(build.Item),
          m_geometry(FieldRowGeometry(build.DisplayMode)), m_address(FieldAddress(sectionIndex, fieldIndex))
    {
    }

    QList<QWidget*> Build();

  private:
    // A given width wins; otherwise the row runs to the parent's right edge less one gap. In edit
    // mode, a parent of 400 and a left of 120 leave 400 - 120 - 8 = 272.
    int AvailableWidth() const { return b.Width > 0 ? b.Width : b.Parent->width() - b.Left - m_geometry.Gap; }
    // The edit form's typed text of this field (values list), else the stored one.
    bool HasTyped() const;
    QString TypedOr(const QString& stored) const;
    QString FieldText();
    void Place(QWidget* control, int top, int width, bool anchorRight);
    int TextWidth(bool& anchorRight) const;
    QWidget* CreateTextFieldControl(const QString& text);
    void CreateTOTPFieldControl(const QString& text);
    void CreateMenuFieldControl(const QString& text);
    void CreateCountryFieldControl(const QString& code);
    void CreateDateFieldControls();
    void CreateMonthYearFieldControls();
    void CreateAddressFieldControls();
    TTntEdit* AddressPart(const char* role, const QString& text, const QString& hint, QRect geometry);
    void AddLabel();

    const TFieldBuild& b;
    int& m_top;
    TLmCustomSection& m_section;
    TLmCustomField& m_field;
    TFieldModel m_model;
    TFieldRowGeometry m_geometry;
    int m_address;
    // Value widgets only, in building order; button strips, generator buttons and the label are
    // left out because they hold no value to save.
    QList<QWidget*> m_controls;
    int m_rowTop = 0;
};

// Typed values count in edit mode only. An entry that is present but empty still counts, so a
// field the user has cleared stays blank and does not fall back to the stored text.
bool TBuilder::HasTyped() const
{
    return !b.DisplayMode && b.Values && b.Values->contains(m_address);
}

QString TBuilder::TypedOr(const QString& stored) const
{
    return HasTyped() ? b.Values->value(m_address) : stored;
}

QString TBuilder::FieldText()
{
    return HasTyped() ? b.Values->value(m_address) : m_model.FormatText(m_section, m_field);
}

// Keeps the height the control already has, so callers set that first. A negative width, as in a
// very narrow parent, becomes 0.
void TBuilder::Place(QWidget* control, int top, int width, bool anchorRight)
{
    control->move(b.Left, top);
    control->resize(std::max(0, width), control->height());
    SetAnchor(control, anchorRight ? "stretch" : nullptr);
}

int TBuilder::TextWidth(bool& anchorRight) const
{
    int room = AvailableWidth();
    if (b.DisplayMode) {
        if (m_field.IsConcealed())
            room -= kConcealedButtonsWidth + m_geometry.Gap;
        else if (m_field.IsCopyable())
            room -= 42 + m_geometry.Gap;
    } else if (WantsGenerator(m_field)) {
        // A button 21 wide and a space of 3, the same numbers CreateTextFieldControl places the
        // generator with.
        room -= 21 + 3;
    }
    anchorRight = true;
    // The field's own width applies only when the caller gave none and it is smaller than the
    // room. With 272 free, a field of 100 stays 100 and fixed, while one of 300 gets 272 and
    // stretches.
    if (b.Width <= 0 && m_field.Width() > 0 && m_field.Width() < room) {
        anchorRight = false;
        return m_field.Width();
    }
    return room;
}

QList<QWidget*> TBuilder::Build()
{
    m_rowTop = m_top;
    const int kind = m_field.Kind();
    // Unknown kinds stop here, before a widget is made. The test relies on fkTOTP being the
    // highest known kind.
    if (kind == fkNone || kind > fkTOTP)
        RaiseUnknownFieldType(kind);
    if (b.DisplayMode) {
        const QString text = FieldText();
        // A blank field gets no row when displayed, and top stays where it was, so no hole is
        // left.
        if (text.trimmed().isEmpty())
            return {};
        if (kind == fkTOTP)
            CreateTOTPFieldControl(text);
        else
            CreateTextFieldControl(kind == fkPhone ? PhoneLink(text) : text);
    } else {
        switch (kind) {
        case fkMenu:
        case fkCCType:
        case fkGender:
            CreateMenuFieldControl(FieldText());
            break;
        case fkDate:
            CreateDateFieldControls();
            break;
        case fkExpiration:
        case fkMonthYear:
            CreateMonthYearFieldControls();
            break;
        case fkCountry:
            CreateCountryFieldControl(TypedOr(m_model.PlainText(m_section, m_field)));
            break;
        case fkAddress:
            // Built blank too, so that an address can be added to an item that has none.
            CreateAddressFieldControls();
            break;
        case fkTOTP:
            CreateTextFieldControl(TypedOr(m_model.PlainText(m_section, m_field)));
            break;
        default:
            CreateTextFieldControl(FieldText());
            break;
        }
    }
    // The label comes last because it takes its position and focus target from the first value
    // widget.
    if (!m_controls.isEmpty())
        AddLabel();
    return m_controls;
}

QWidget* TBuilder::CreateTextFieldControl(const QString& text)
{
    const int kind = m_field.Kind();
    // Build sends addresses here in display mode only, where line breaks need the memo; an address
    // on one line fits an edit.
    const bool memo = m_field.IsRegCode() || (kind == fkAddress && text.contains(u'\n'));
    const bool link = b.DisplayMode && !memo && (m_field.IsLink() || kind == fkPhone) && !text.isEmpty();
    bool anchorRight = true;
    const int width = TextWidth(anchorRight);
    QWidget* control = nullptr;
    TTntEdit* edit = nullptr;
    TGrowMemo* grow = nullptr;
    int height = 0;
    if (memo) {
        grow = new TGrowMemo(b.Parent);
        grow->AccessibleName = m_field.Title();
        if (b.DisplayMode) {
            grow->setReadOnly(true);
            if (!OldStyleBorders())
                grow->SetBorderless(true);
            QPalette palette = grow->palette();
            palette.setColor(QPalette::Base, b.Parent->palette().color(QPalette::Window));
            grow->setPalette(palette);
        }
        grow->WriteText(text);
        control = grow;
        Place(control, m_rowTop, width, anchorRight);
        height = grow->height();
    } else if (link) {
        auto* label = new TStaticText(b.Parent);
        label->setGeometry(b.Left, m_rowTop + 3, width, label->fontMetrics().height());
        SetAnchor(label, anchorRight ? "stretch" : nullptr);
        label->SetLink(text);
        control = label;
        height = label->height();
    } else {
        edit = new TTntEdit(b.Parent);
        edit->AccessibleName = m_field.Title();
        edit->resize(width, 22);
        if (b.DisplayMode)
            MakeDisplayBox(edit);
        if (m_field.IsConcealed())
            ConcealBox(edit);
        edit->WriteText(text);
        control = edit;
        Place(control, m_rowTop, width, anchorRight);
        height = edit->height();
    }
    SetTag(control, m_address);
    m_controls.append(control);
    control->show();

    // QRect::right() is the last pixel inside, so a box at 120 with width 200 gives 319, and
    // adding 1 gives the first free one, 320.
    const int right = control->geometry().right() + 1;
    if ((edit || grow) && b.DisplayMode && (m_field.IsConcealed() || m_field.IsCopyable())) {
        auto* strip =
            new TClipboardButtons(b.Parent, SelectAllFirst(b.Item), ReadSettingBool(siConcealPasswords),
                                  edit && m_field.IsConcealed());
        strip->TargetName = m_field.Title();
        if (edit)
            strip->SetLinkedEdit(edit);
        else
            strip->SetLinkedMemo(grow);
        // The strip follows the right edge only when the box stretches; beside a box of fixed
        // width it must stay put.
        SetAnchor(strip, anchorRight ? "right" : nullptr);
        strip->SetBounds(right + m_geometry.Gap, m_rowTop, 0, std::max(height, kButtonHeight));
        strip->show();
    } else if (edit && !b.DisplayMode && WantsGenerator(m_field)) {
        auto* generator = new TGeneratorButton(b.Parent);
        generator->OneTimePassword = m_field.IsTOTP();
        generator->SetLinkedEdit(edit);
        SetAnchor(generator, anchorRight ? "right" : nullptr);
        generator->setGeometry(right + 3, m_rowTop, 21, std::max(height, kButtonHeight));
        generator->show();
    }
    // A link label sits 3 below the row's top and is only one text line high; the 8 makes up for
    // it. A line of 14 then takes 14 + 8 = 22, as much as an edit box.
    m_top = m_rowTop + m_geometry.RowGap + height + (link ? 8 : 0);
    return control;
}

void TBuilder::CreateTOTPFieldControl(const QString& text)
{
    auto* edit = new TTOTPEdit(b.Parent);
    edit->AccessibleName = m_field.Title();
    edit->setReadOnly(true);
    edit->setGeometry(b.Left, m_rowTop, AvailableWidth() - kConcealedButtonsWidth - 3, 22);
    SetAnchor(edit, "stretch");
    MakeDisplayBox(edit);
    SetTag(edit, m_address);
    m_controls.append(edit);
    // The row shows the running code whatever the setting: revealed, it shows the secret itself.
    auto* strip = new TClipboardButtons(b.Parent, SelectAllFirst(b.Item), true, true);
    strip->SetOneTimePassword(true);
    strip->TargetName = m_field.Title();
    strip->SetLinkedEdit(edit);
    SetAnchor(strip, "right");
    strip->SetBounds(edit->geometry().right() + 1 + 3, m_rowTop, kConcealedButtonsWidth,
                     std::max(edit->height(), kButtonHeight));
    edit->SetSecret(text);
    edit->SetConcealed(true);
    edit->show();
    strip->show();
    m_top = m_rowTop + 6 + edit->height();
}

void TBuilder::CreateMenuFieldControl(const QString& text)
{
    auto* combo = new TComboBox(b.Parent);
    combo->AccessibleName = m_field.Title();
    combo->setEditable(false);
    QStringList items;
    m_field.GetMenuItems(&items, true);
    combo->addItems(items);
    // Text that is not in the list gives -1 from indexOf too, so an unknown value shows no
    // selection, like an empty one. Saving passes on the row number alone, so the order of the
    // entries matters.
    combo->setCurrentIndex(text.isEmpty() ? -1 : int(items.indexOf(text)));
    bool anchorRight = true;
    // TextWidth has to run before Place is called, because it sets anchorRight; as two arguments
    // of one call their order would be unspecified.
    combo->resize(TextWidth(anchorRight), 24);
    Place(combo, m_rowTop, combo->width(), anchorRight);
    SetTag(combo, m_address);
    m_controls.append(combo);
    combo->show();
    m_top = m_rowTop + m_geometry.RowGap + combo->height();
}

void TBuilder::CreateCountryFieldControl(const QString& code)
{
    auto* combo = new TComboBox(b.Parent);
    combo->AccessibleName = m_field.Title();
    combo->setProperty(kRole, QStringLiteral("country"));
    FillCountryCombo(combo, m_model.Countries(), code);
    bool anchorRight = true;
    combo->resize(TextWidth(anchorRight), 24);
    Place(combo, m_rowTop, combo->width(), anchorRight);
    SetTag(combo, m_address);
    m_controls.append(combo);
    combo->show();
    m_top = m_rowTop + m_geometry.RowGap + combo->height();
}

void TBuilder::CreateDateFieldControls()
{
    TDateParts parts = m_model.DateValue(m_section, m_field);
    if (b.Values && b.Values->contains(m_address))
        parts = ParseValuesDate(b.Values->value(m_address));
    const int gap = m_geometry.Gap;
    const int parentWidth = b.Parent->width();
    auto* day = new TComboBox(b.Parent);
    day->setProperty(kRole, QStringLiteral("day"));
    day->AccessibleName = m_field.Title();
    FillDayItems(day);
    day->setGeometry(b.Left, m_rowTop, kDayWidth, 24);
    // The row number equals the day, row 0 standing for no day; a value outside the list falls
    // back to it.
    day->setCurrentIndex(parts.Day >= 0 && parts.Day <= 31 ? parts.Day : 0);
    auto* month = new TComboBox(b.Parent);
    month->setProperty(kRole, QStringLiteral("month"));
    month->AccessibleName = m_field.Title();
    FillMonthItems(month, true);
    const int monthLeft = b.Left + kDayWidth + gap;
    // With a parent of 400, a left of 120 and a gap of 8, month starts at 188 and is 400 - 188 -
    // 16 - 60 = 136 wide. It ends at 324, and year starts at 332.
    month->setGeometry(monthLeft, m_rowTop, parentWidth - monthLeft - 2 * gap - kYearWidth, 24);
    SetAnchor(month, "stretch");
    month->setCurrentIndex(parts.Month >= 0 && parts.Month <= 12 ? parts.Month : 0);
    auto* year = new TYearEdit(b.Parent);
    year->setProperty(kRole, QStringLiteral("year"));
    year->AccessibleName = m_field.Title();
    year->setGeometry(parentWidth - kYearWidth - gap, m_rowTop, kYearWidth, 24);
    SetAnchor(year, "right");
    if (parts.Year > 0)
        year->WriteText(QString::number(parts.Year));
    // Year must come last: SaveControlValues collects day and month and writes the date when it
    // meets the year box.
    for (QWidget* control :
         {static_cast<QWidget*>(day), static_cast<QWidget*>(month), static_cast<QWidget*>(year)}) {
        SetTag(control, m_address);
        m_controls.append(control);
        control->show();
    }
    m_top = m_rowTop + gap + year->height();
}

void TBuilder::CreateMonthYearFieldControls()
{
    TDateParts parts = m_model.MonthYearValue(m_section, m_field);
    if (b.Values && b.Values->contains(m_address))
        parts = ParseValuesDate(b.Values->value(m_address));
    const int gap = m_geometry.Gap;
    const int parentWidth = b.Parent->width();
    auto* month = new TComboBox(b.Parent);
    month->setProperty(kRole, QStringLiteral("month"));
    month->AccessibleName = m_field.Title();
    FillMonthItems(month, true);
    const int full = b.Width > 0 ? b.Width : parentWidth - b.Left - gap;
    month->setGeometry(b.Left, m_rowTop, full - gap - kYearWidth, 24);
    SetAnchor(month, "stretch");
    month->setCurrentIndex(parts.Month >= 0 && parts.Month <= 12 ? parts.Month : 0);
    auto* year = new TYearEdit(b.Parent);
    year->setProperty(kRole, QStringLiteral("year"));
    year->AccessibleName = m_field.Title();
    year->setGeometry(parentWidth - kYearWidth - gap, m_rowTop, kYearWidth, 24);
    SetAnchor(year, "right");
    if (parts.Year > 0)
        year->WriteText(QString::number(parts.Year));
    for (QWidget* control : {static_cast<QWidget*>(month), static_cast<QWidget*>(year)}) {
        SetTag(control, m_address);
        m_controls.append(control);
        control->show();
    }
    m_top = m_rowTop + gap + year->height();
}

// Makes one text box of an address. All parts share the field's tag, so the role decides where the
// text goes on saving; the hint joins the accessible name because one label serves the whole
// block.
TTntEdit* TBuilder::AddressPart(const char* role, const QString& text, const QString& hint, QRect geometry)
{
    auto* edit = new TTntEdit(b.Parent);
    edit->setProperty(kRole, QString::fromLatin1(role));
    edit->AccessibleName = m_field.Title() + u' ' + hint;
    edit->setPlaceholderText(hint);
    edit->setGeometry(geometry);
    edit->WriteText(text);
    SetTag(edit, m_address);
    m_controls.append(edit);
    edit->show();
    return edit;
}

// Lays out three lines: street, then city and state, then ZIP and country. SaveControlValues waits
// for exactly these five widgets, so a part added or removed here must change its count as well.
void TBuilder::CreateAddressFieldControls()
{
    const TAddressParts address = HasTyped() ? ParseValuesAddress(b.Values->value(m_address))
                                             : m_model.AddressValue(m_section, m_field);
    const int gap = m_geometry.Gap;
    const int width = AvailableWidth();
    // The right column takes the odd pixel: a width of 273 with a gap of 8 gives 132 on the left
    // and 273 - 132 - 8 = 133 on the right.
    const int half = (width - gap) / 2;
    int top = m_rowTop;
    AddressPart("street", address.Street, Translate("Street"), {b.Left, top, width, 22});
    top += 22 + gap;
    AddressPart("city", address.City, Translate("City"), {b.Left, top, half, 22});
    AddressPart("state", address.State, Translate("State"),
                {b.Left + half + gap, top, width - half - gap, 22});
    top += 22 + gap;
    AddressPart("zip", address.Zip, Translate("ZIP"), {b.Left, top, half, 22});
    auto* country = new TComboBox(b.Parent);
    country->setProperty(kRole, QStringLiteral("country"));
    country->AccessibleName = m_field.Title() + u' ' + Translate("Country");
    FillCountryCombo(country, m_model.Countries(), address.Country);
    country->setGeometry(b.Left + half + gap, top, width - half - gap, 22);
    SetTag(country, m_address);
    m_controls.append(country);
    country->show();
    m_top = top + 22 + m_geometry.RowGap;
}

void TBuilder::AddLabel()
{
    auto* label = new TLmCtrlLabel(b.Parent);
    // Leaves 6 free before the value: with a left of 120 and a gap of 8, the label is 106 wide and
    // ends at 114.
    const int width = b.Left - m_geometry.Gap - 6;
    const QWidget* first = m_controls.first();
    if (qobject_cast<const QLineEdit*>(first) || qobject_cast<const QComboBox*>(first)) {
        // Level with the value's own text: centred on the row's one line, moved as far as a
        // borderless edit moves its text down.
        const auto* edit = qobject_cast<const QLineEdit*>(first);
        const QMargins margins = edit ? edit->textMargins() : QMargins();
        // Margins move the centre of the text by half their difference: 4 above and 0 below give a
        // shift of 2.
        const int shift = (margins.top() - margins.bottom()) / 2;
        label->setGeometry(m_geometry.Gap, first->y() + shift, width, first->height());
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    } else {
        label->setGeometry(m_geometry.Gap, m_rowTop + 3, width, label->fontMetrics().height() + 2);
    }
    if (b.DisplayMode && b.CaptionStyle) {
        label->setFont(b.CaptionStyle->font());
        label->setPalette(b.CaptionStyle->palette());
    } else if (b.DisplayMode) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::Disabled, QPalette::WindowText));
        label->setPalette(palette);
    }
    // Must follow the geometry and the font, as SetFieldTitle measures the title against both.
    label->SetFieldTitle(m_field.Title());
    if (!b.DisplayMode) {
        label->OnFieldClick = b.OnFieldClick;
        label->SetFocusControl(m_controls.first());
        label->setCursor(Qt::PointingHandCursor);
    }
    label->show();
}

} // namespace

// CreateTOTPFieldControl writes the display spacings 3 and 6 as plain numbers, so a change here
// needs the same change there.
TFieldRowGeometry FieldRowGeometry(bool displayMode)
{
    return displayMode ? TFieldRowGeometry{3, 6} : TFieldRowGeometry{8, 8};
}

// --- label ---

TLmCtrlLabel::TLmCtrlLabel(QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("LmCtrlLabel"));
    // The width must stay as AddLabel sets it, since the title is shortened to fit it.
    SetLabelAutoSize(this, false);
    setAlignment(Qt::AlignRight | Qt::AlignTop);
    setTextFormat(Qt::PlainText);
}

// Shows the title with a colon, shortened when it is wider than the label; the full title then
// goes into the tooltip, unless one is already set.
void TLmCtrlLabel::SetFieldTitle(const QString& title)
{
    const QString caption = title + u':';
    const QFontMetrics metrics(font());
    if (metrics.horizontalAdvance(caption) <= width()) {
        setText(caption);
        return;
    }
    const QString shortened =
        ShortenFieldTitle(caption, metrics.elidedText(caption, Qt::ElideRight, width()));
    setText(shortened + u':');
    if (toolTip().isEmpty()) {
        QString hint = title;
        while (hint.endsWith(u':'))
            hint.chop(1);
        setToolTip(hint);
    }
}

void TLmCtrlLabel::SetFocusControl(QWidget* control)
{
    m_focusControl = control;
    setBuddy(control);
}

// Reports which field was clicked by unpacking the tag of the focus control; without a handler, a
// focus control or the left button nothing is reported.
void TLmCtrlLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !OnFieldClick || !m_focusControl)
        return;
    const int tag = ControlTag(m_focusControl);
    OnFieldClick(this, SectionOfAddress(tag), FieldOfAddress(tag));
}

// --- operations ---

TLmCustomSection* GetTemplateSection(TLmCustomSections* sections, int index)
{
    // Missing lists and indexes out of range give null, so callers can pass on whatever a tag
    // unpacks to.
    if (!sections || index < 0 || index >= sections->Count())
        return nullptr;
    return sections->GetSection(index);
}

TLmCustomField* GetTemplateField(TLmCustomSections* sections, int section, int field)
{
    TLmCustomSection* s = GetTemplateSection(sections, section);
    TLmCustomFields* fields = s ? s->Fields() : nullptr;
    if (!fields || field < 0 || field >= fields->Count())
        return nullptr;
    return fields->GetField(field);
}

// A null control or one without the tag property gives 0.
int ControlTag(const QWidget* control)
{
    return control ? control->property(kTag).toInt() : 0;
}

TLmCustomField* GetFieldOfControl(TLmCustomSections* sections, const QWidget* control)
{
    const int tag = ControlTag(control);
    return GetTemplateField(sections, SectionOfAddress(tag), FieldOfAddress(tag));
}

TLmCustomSection* GetSectionOfControl(TLmCustomSections* sections, const QWidget* control)
{
    return GetTemplateSection(sections, SectionOfAddress(ControlTag(control)));
}

void FillDayItems(QComboBox* combo)
{
    combo->clear();
    const QStringList items = DayItems();
    // Each entry's data is its own index, so reading a choice back gives a number whatever the
    // caption says; entry 0 stands for none.
    for (int i = 0; i < items.size(); ++i)
        combo->addItem(items.at(i), i);
}

void FillMonthItems(QComboBox* combo, bool withNumber)
{
    combo->clear();
    const QStringList items = MonthItems(withNumber);
    for (int i = 0; i < items.size(); ++i)
        combo->addItem(items.at(i), i);
}

// Recognises the combo by its content and not by its role: 13 entries, a blank first and the
// twelfth month captioned in its numbered form, as FillMonthItems is asked for when withNumber is
// true.
bool IsMonthCombo(const QWidget* control)
{
    const auto* combo = qobject_cast<const QComboBox*>(control);
    return combo && combo->count() == 13 && combo->itemText(0).isEmpty() &&
           combo->itemText(12) == LongMonthName(12, true);
}

// An address that names no field, or a missing parent, gives an empty list and leaves top alone.
// The widgets belong to build.Parent; the list only points to them.
QList<QWidget*> CreateFieldControls(const TFieldBuild& build, int& top, int sectionIndex, int fieldIndex,
                                    TLmCustomSections* sections)
{
    TLmCustomSection* section = GetTemplateSection(sections, sectionIndex);
    TLmCustomField* field = GetTemplateField(sections, sectionIndex, fieldIndex);
    if (!section || !field || !build.Parent)
        return {};
    return TBuilder(build, top, sectionIndex, fieldIndex, *section, *field).Build();
}

QList<QWidget*> CreateSectionControls(const TFieldBuild& build, int& top, int sectionIndex,
                                      TLmCustomSections* sections)
{
    QList<QWidget*> controls;
    TLmCustomSection* section = GetTemplateSection(sections, sectionIndex);
    TLmCustomFields* fields = section ? section->Fields() : nullptr;
    for (int i = 0; fields && i < fields->Count(); ++i)
        controls += CreateFieldControls(build, top, sectionIndex, i, sections);
    return controls;
}

// Copies one widget into the matching part and leaves the others as they are, so five calls fill
// one address. For the country it takes the attached code and not the name on screen.
void ReadAddressPart(const QWidget* control, TAddressParts& parts)
{
    const QString role = Role(control);
    if (const auto* combo = qobject_cast<const QComboBox*>(control)) {
        if (role == u"country")
            parts.Country = combo->currentData().toString();
        return;
    }
    const auto* edit = qobject_cast<const TTntEdit*>(control);
    if (!edit)
        return;
    QString* part = role == u"street"  ? &parts.Street
                    : role == u"city"  ? &parts.City
                    : role == u"state" ? &parts.State
                    : role == u"zip"   ? &parts.Zip
                                       : nullptr;
    if (part)
        *part = edit->ReadText();
}

// Gathers the boxes of each date by address first, since a date can be judged only once its parts
// are read, then returns the first incomplete one, or null when there is none.
TLmCustomField* FirstIncompleteDate(const QList<QWidget*>& controls, TLmCustomSections* sections,
                                    QWidget** control)
{
    struct TParts
    {
        QWidget* First = nullptr;
        int Day = 0, Month = 0, Year = 0;
        // Keeps an empty year box apart from unreadable text: both give Year 0, but abc counts as
        // typed, so the date is not taken for blank.
        bool YearTyped = false;
    };
    std::map<int, TParts> dates;
    // The map sorts by address; this keeps the order of the controls, which decides which date is
    // reported first.
    std::vector<int> order;
    for (QWidget* widget : controls) {
        TLmCustomField* field = GetFieldOfControl(sections, widget);
        if (!field ||
            (field->Kind() != fkDate && field->Kind() != fkExpiration && field->Kind() != fkMonthYear))
            continue;
        const int address = ControlTag(widget);
        auto [at, added] = dates.try_emplace(address);
        if (added) {
            at->second.First = widget;
            order.push_back(address);
        }
        const QString role = Role(widget);
        auto* combo = qobject_cast<QComboBox*>(widget);
        if (role == u"day" && combo)
            at->second.Day = combo->currentData().toInt();
        else if (role == u"month" && combo)
            at->second.Month = combo->currentData().toInt();
        else if (auto* edit = qobject_cast<TTntEdit*>(widget); role == u"year" && edit) {
            at->second.YearTyped = !edit->ReadText().trimmed().isEmpty();
            at->second.Year = edit->ReadText().trimmed().toInt();
        }
    }
    for (const int address : order) {
        const TParts& p = dates[address];
        TLmCustomField* field = GetFieldOfControl(sections, p.First);
        bool whole = false;
        if (field->Kind() == fkDate) {
            TDateTime date = 0;
            // An entirely blank date is allowed; anything else, such as 31 February, is left to
            // TryEncodeDate to judge.
            const bool empty = p.Day == 0 && p.Month == 0 && !p.YearTyped;
            whole = empty || TryEncodeDate(p.Year, p.Month, p.Day, date);
        } else {
            // A year alone is a whole value of its own; a month needs its year.
            whole = p.YearTyped ? p.Year > 0 : p.Month == 0;
        }
        if (!whole) {
            if (control)
                *control = p.First;
            return field;
        }
    }
    return nullptr;
}

// Walks the widgets in building order and hands each finished value to the model. Fields with one
// widget are saved at once, dates when their year box is reached, and addresses when their fifth
// part has been read; a list that lacks those leaves the field unsaved.
void SaveControlValues(const QList<QWidget*>& controls, TLmItem* item, TLmCustomSections* sections)
{
    TFieldModel model(item);
    std::map<int, int> days, months;
    std::map<int, TAddressParts> addresses;
    std::map<int, int> addressParts;
    for (QWidget* control : controls) {
        TLmCustomSection* section = GetSectionOfControl(sections, control);
        TLmCustomField* field = GetFieldOfControl(sections, control);
        if (!section || !field)
            continue;
        const int address = ControlTag(control);
        const int kind = field->Kind();
        const QString role = Role(control);
        auto* combo = qobject_cast<QComboBox*>(control);
        auto* edit = qobject_cast<TTntEdit*>(control);
        auto* memo = qobject_cast<TGrowMemo*>(control);
        const QString text = edit ? edit->ReadText() : memo ? memo->ReadText() : QString();
        if (kind == fkNone || kind > fkTOTP)
            RaiseUnknownFieldType(kind);
        if (kind == fkAddress) {
            TAddressParts& parts = addresses[address];
            ReadAddressPart(control, parts);
            // Saved once, after street, city, state, ZIP and country are all in; saving earlier
            // would store a half-filled address.
            if (++addressParts[address] == 5)
                model.SaveAddress(*section, *field, parts);
            continue;
        }
        if (role == u"day" && combo) {
            days[address] = combo->currentData().toInt();
        } else if (role == u"month" && combo) {
            months[address] = combo->currentData().toInt();
        } else if (role == u"year") {
            // The year goes as typed text, and a day or month that was never read gives 0, which
            // stands for none.
            if (kind == fkDate)
                model.SaveDate(*section, *field, days[address], months[address], text);
            else
                model.SaveMonthYear(*section, *field, months[address], text);
        } else if (kind == fkMenu || kind == fkCCType || kind == fkGender) {
            model.SaveMenu(*section, *field, combo ? combo->currentIndex() : -1);
        } else if (kind == fkCountry) {
            model.SaveCountry(*section, *field, combo ? combo->currentData().toString() : text);
        } else if (kind == fkPhone) {
            model.SavePhone(*section, *field, text);
        } else if (edit || memo) {
            model.SaveText(*section, *field, text);
        }
    }
}

} // namespace lm
