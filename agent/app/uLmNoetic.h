// The form-filling library beside the agent: loaded for one use, its exports looked up at each
// call, closed and unloaded when the wrapper goes.
#pragma once

#include "agent/app/uNoeticExports.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace lm {

// The library file in the folder; the agent's own folder when none is given.
QString NoeticLibraryPath(const QString& folder = {});
bool NoeticLibraryExists(const QString& folder = {});

class TLmNoetic
{
  public:
    // The library of the folder (the agent's own when empty); nothing is loaded yet.
    explicit TLmNoetic(const QString& folder = {});
    ~TLmNoetic();
    TLmNoetic(const TLmNoetic&) = delete;
    TLmNoetic& operator=(const TLmNoetic&) = delete;

    // The fill kind of an item kind: login 1, credit card 3, identity 2, password 4, else 0.
    static int KindOfCategory(int kind);
    // 1 to 5 as they are (the high bit ignored), else 0.
    static int SessionKind(int kind);

    // Whether the library is loaded; loads it on first use. A file others than its owner (the
    // user or root) may change is refused.
    bool Loaded();
    int BuildNumber();
    void Init();
    void Close();
    void SetLogger(TNoeticLogCallback callback);
    // 0 when the kind is not fillable or the library is missing.
    int CreateSession(int kind);
    void CloseSession(int session);
    void SetItemJson(int session, QByteArrayView json);
    void SetCollectedJson(int session, QByteArrayView json);
    // A copy of the library's answer; empty when it is missing, too long or no JSON object text.
    QByteArray Execute(int session);

  private:
    void* Export(const char* name);
    void EnsureInit();

    QString m_path;
    void* m_module = nullptr;
    bool m_tried = false;
    bool m_initialised = false;
};

} // namespace lm
