// The window after an import that left records out or changed values on the way: how many
// logins came in, and under More Info the titles of those that did not and what was changed.
#pragma once

#include "ui/uForm.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace lm {

class TFrmImportReport : public TLmForm
{
    Q_OBJECT
  public:
    explicit TFrmImportReport(QWidget* owner = nullptr);

    // The count into the caption, the titles and then the changes into the list.
    void SetReport(int imported, const QStringList& skipped, const QStringList& changed = {});
    bool Expanded() const { return m_expanded; }
    void SetExpanded(bool expanded);

    QLabel* lblCaption;
    QPushButton* btnOK;
    QPushButton* btnMoreInfo;
    QListWidget* lbMoreInfo;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    int CollapsedHeight() const;

    bool m_expanded = false;
    int m_designedWidth = 0;
};

// Shows the report modally over `owner`.
void ShowImportReport(QWidget* owner, int imported, const QStringList& skipped,
                      const QStringList& changed = {});

} // namespace lm
