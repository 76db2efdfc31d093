// What the vault object asks of the program around it: the lock sounds, the agent's window and
// the busy cursor. The agent link and the cursor have real defaults; the sound is installed by
// the program, and tests and headless programs put in their own.
#pragma once

#include <QString>

#include <memory>

namespace lm {

// Plays a built-in wave resource ("lockOpening", "lockClosing") without waiting for it; never
// falls back to a default sound, and is silent where there is no audio device.
class ILockSound
{
  public:
    virtual ~ILockSound() = default;
    virtual void Play(const QString& resourceName) = 0;
};

// The running agent, reached through its window.
class IAgentLink
{
  public:
    virtual ~IAgentLink() = default;
    // Asks the agent to lock its vault and let go of the folder; false when no agent runs.
    virtual bool PostLock() = 0;
};

// The nested busy cursor of the program's windows.
class IBusyCursor
{
  public:
    virtual ~IBusyCursor() = default;
    virtual void Begin() = 0;
    virtual void End() = 0;
};

// One level of the busy cursor for the scope's life.
class TBusyCursorScope
{
  public:
    explicit TBusyCursorScope(IBusyCursor* cursor) : m_cursor(cursor)
    {
        if (m_cursor)
            m_cursor->Begin();
    }
    ~TBusyCursorScope()
    {
        if (m_cursor)
            m_cursor->End();
    }
    TBusyCursorScope(const TBusyCursorScope&) = delete;
    TBusyCursorScope& operator=(const TBusyCursorScope&) = delete;

  private:
    IBusyCursor* m_cursor;
};

// The defaults: the agent's window class and message, and the program's nested busy cursor.
// The vault has no sound of its own; the programs install theirs (ui/uLockSound).
std::shared_ptr<IAgentLink> NewAgentLink();
std::shared_ptr<IBusyCursor> NewBusyCursor();

} // namespace lm
