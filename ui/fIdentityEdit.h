// The identity editor: names, address, telephones and internet details in four fixed boxes
// laid out in two equal columns of a scroll box, with notes and tags above them.
#pragma once

#include "foundation/uDates.h"
#include "ui/fEditBase.h"
#include "ui/uFormRules.h"

#include <QByteArray>

#include <utility>
#include <vector>

class QGroupBox;
class QLabel;

namespace lm {

class TComboBox;
class TScrollBox;
class TTagEditor;
class TTntMemo;

// The stored sex of each entry of the sex list, whatever language the list is shown in.
QString IdentitySexValue(int index);
// The entry of a stored sex (letter case ignored); -1 for none.
int IdentitySexIndex(const QString& value);

// The street address as the two address lines: the text before the first line feed, trimmed
// on the right, and everything after it.
std::pair<QString, QString> SplitAddress(const QString& address);
QString JoinAddress(const QString& line1, const QString& line2);

// The birth date of the three controls; 0 (none) unless they make a valid date.
TDateTime IdentityBirthDate(const QString& dayText, int monthIndex, const QString& yearText);

// Two equal columns in a scroll box `clientWidth` wide with margin `m`: the scroll bar's width
// is taken off when the boxes reach below the scroll box.
struct TIdentityColumns
{
    int Width = 0;
    int RightX = 0;
};
TIdentityColumns IdentityColumns(int clientWidth, int m, int scrollBarWidth, bool overflows);

// A caption too wide for `width` loses characters just before its last one, which follows an
// ellipsis, so a trailing colon stays; a caption that fits is returned as it is.
QString ShortenBeforeLastChar(const QString& caption, int width, const TCaptionWidth& textWidth);

class TFrmIdentityEdit : public TFrmEditBase
{
    Q_OBJECT
  public:
    TFrmIdentityEdit(QWidget* owner, TKeychain* keychain);

    int ItemClass() const override;
    // Whether the editor is the one for the item.
    static bool CanEdit(TLmItem* item);
    void LoadItem(TLmItem* item) override;
    void SaveItem() override;
    void FitLabels() override;
    // Lays the boxes out in two columns for the scroll box's current size.
    void SBResize();

    QLabel* lblNote = nullptr;
    TTntMemo* edtNote = nullptr;
    QLabel* lblTags = nullptr;
    QWidget* pnlTagEdit = nullptr;
    TTagEditor* TagEditor = nullptr;
    TScrollBox* SB = nullptr;
    QGroupBox* gbIdentification = nullptr;
    QGroupBox* gbAddress = nullptr;
    QGroupBox* gbPhone = nullptr;
    QGroupBox* gbDetails = nullptr;

    TTntEdit* edtFirstName = nullptr;
    TTntEdit* edtInitial = nullptr;
    TTntEdit* edtLastName = nullptr;
    TComboBox* cboSex = nullptr;
    TTntEdit* edtBirthDay = nullptr;
    TComboBox* cboBirthMonth = nullptr;
    TTntEdit* edtBirthYear = nullptr;
    TTntEdit* edtOccupation = nullptr;
    TTntEdit* edtCompany = nullptr;
    TTntEdit* edtDepartment = nullptr;
    TTntEdit* edtJobTitle = nullptr;
    TComboBox* cboCountry = nullptr;
    TTntEdit* edtState = nullptr;
    TTntEdit* edtAddress1 = nullptr;
    TTntEdit* edtAddress2 = nullptr;
    TTntEdit* edtCity = nullptr;
    TTntEdit* edtZip = nullptr;
    TTntEdit* edtDefault = nullptr;
    TTntEdit* edtHome = nullptr;
    TTntEdit* edtCell = nullptr;
    TTntEdit* edtBusiness = nullptr;
    TTntEdit* edtUserName = nullptr;
    TTntEdit* edtReminderQ = nullptr;
    TTntEdit* edtReminderA = nullptr;
    TTntEdit* edtEmail = nullptr;
    TTntEdit* edtWebSite = nullptr;
    TTntEdit* edtICQ = nullptr;
    TTntEdit* edtSkype = nullptr;
    TTntEdit* edtAIM = nullptr;
    TTntEdit* edtYahoo = nullptr;
    TTntEdit* edtMSN = nullptr;
    TTntEdit* edtForumSig = nullptr;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct TRow
    {
        QLabel* Label;
        std::vector<QWidget*> Controls;
    };
    QGroupBox* NewBox(const char* name, const char* caption, QRect designed);
    TTntEdit* AddEditRow(QGroupBox* box, const char* caption, const char* name);
    void AddRow(QGroupBox* box, const char* caption, std::vector<QWidget*> controls);
    void LayOutRows(QGroupBox* box);
    void PlaceControls();

    QWidget* m_content = nullptr;
    std::vector<std::pair<QGroupBox*, std::vector<TRow>>> m_rows;
    bool m_inResize = false;
};

} // namespace lm
