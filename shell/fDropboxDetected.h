// Stand-in for the Dropbox prompt until the real one lands: it says what it stands for and
// answers Yes, No or Cancel.
#pragma once

#include "shell/uStandIn.h"
#include "ui/uForm.h"

namespace lm {

class TFrmDropboxDetected : public TLmForm
{
    Q_OBJECT
  public:
    explicit TFrmDropboxDetected(QWidget* owner = nullptr);

  private:
    TStandInLink m_link;
};

} // namespace lm
