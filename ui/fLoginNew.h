// The compact form for a new login: title, user name, a freshly generated password, the URL
// and notes.
#pragma once

#include "ui/fEditBase.h"

#include <functional>
#include <memory>

class QPushButton;

namespace lm {

class TFrmGeneratePassword;
class TTntMemo;

class TFrmLoginNew : public TFrmEditBase
{
    Q_OBJECT
  public:
    TFrmLoginNew(QWidget* owner, TKeychain* keychain);
    ~TFrmLoginNew() override;

    int ItemClass() const override;
    // Resets the login's fields to the user-name and password pair, unsaved, and generates a
    // password as the generator settings ask.
    void LoadItem(TLmItem* item) override;
    void SaveItem() override;
    void Generate();

    // The generator dialog's modal showing; tests answer it.
    std::function<bool(TFrmGeneratePassword& dialog)> GeneratorShow;
    TFrmGeneratePassword* GeneratorDialog() const { return m_generator.get(); }

    QLabel* lblUserName = nullptr;
    TTntEdit* edtUserName = nullptr;
    QPushButton* btnUsername = nullptr;
    QLabel* lblPassword = nullptr;
    TTntEdit* edtPassword = nullptr;
    QPushButton* btnPassword = nullptr;
    QPushButton* btnGenerate = nullptr;
    QLabel* lblLocation = nullptr;
    TTntEdit* edtLocation = nullptr;
    QLabel* lblNotes = nullptr;
    TTntMemo* edtNotes = nullptr;

  protected:
    void ArrangeTabStops(QList<QWidget*>& stops) override;

  private:
    std::unique_ptr<TFrmGeneratePassword> m_generator;
};

} // namespace lm
