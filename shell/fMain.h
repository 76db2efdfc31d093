// Stand-in for the main window until the real one lands: it says what it stands for, is the
// window of class TFrmLmMain that a second start reaches, and takes the arguments handed to it
// (a vault path for this run, or a link, item, search or help request it names).
#pragma once

#include "foundation/uSecureString.h"
#include "shell/uStandIn.h"
#include "ui/uForm.h"

namespace lm {

class TFrmLmMain : public TLmForm
{
    Q_OBJECT
  public:
    explicit TFrmLmMain(QWidget* owner = nullptr);

    // The status the window shows, as its window text also tells it.
    QString Status() const;
    // What WM_LM_ARGUMENT does with a text: 1 when a vault was opened, else 0.
    LRESULT TakeArgument(const ISecureStringW& argument);

  private:
    void ShowVault();
    TStandInLink m_link;
};

} // namespace lm
