#include <cxxabi.h>

#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tova/plugin/Messages.hpp>

namespace tova::plugin
{
  namespace
  {
    /// The installed handler; empty for the default.
    struct HandlerSlot
    {
      std::mutex mutex;
      std::shared_ptr<const MessageHandler> handler;
    };

    HandlerSlot &Slot()
    {
      // Never destroyed: plugins released while the process exits may
      // still write messages after static objects are gone. Built in place,
      // so that writing the first message allocates nothing that stays.
      alignas(HandlerSlot) static unsigned char storage[sizeof(HandlerSlot)];
      static HandlerSlot *const slot = new (storage) HandlerSlot;
      return *slot;
    }

    std::shared_ptr<const MessageHandler> InstalledHandler()
    {
      HandlerSlot &slot = Slot();
      const std::lock_guard<std::mutex> lock(slot.mutex);
      return slot.handler;
    }

    /// True while this thread runs the handler: a message that the handler
    /// itself causes is written by default rather than handled again, so
    /// that a handler cannot recurse without end.
    thread_local bool handling = false;

    /// The messages held back on this thread while scopes are open.
    struct HeldMessages
    {
      unsigned scopes = 0;
      std::string_view operation;
      std::vector<Message> messages;
    };

    thread_local HeldMessages held;

    /// False when `handler` threw; the exception goes no further.
    bool Handled(const MessageHandler &handler, const Message &message)
    {
      struct Handling
      {
        Handling() { handling = true; }
        ~Handling() { handling = false; }
      } const scope;
      try
      {
        handler(message);
        return true;
      }
      catch (const abi::__forced_unwind &)
      {
        // A cancelled thread must finish unwinding.
        throw;
      }
      catch (...)
      {
        return false;
      }
    }
  }

  void SetMessageHandler(MessageHandler handler)
  {
    std::shared_ptr<const MessageHandler> replaced;
    if (handler)
      replaced = std::make_shared<const MessageHandler>(std::move(handler));
    HandlerSlot &slot = Slot();
    {
      const std::lock_guard<std::mutex> lock(slot.mutex);
      slot.handler.swap(replaced);
    }
    // The old handler is destroyed here, outside the lock, unless a call
    // under way still holds it.
  }

  namespace
  {
    void DeliverNow(const Message &message)
    {
      const std::shared_ptr<const MessageHandler> handler = InstalledHandler();
      if (handler && !handling && Handled(*handler, message))
        return;
      // One write, so that messages of threads running at once never mix.
      std::cerr << message.text;
    }

    /// False when no memory was left to keep it: it is delivered at once.
    bool HeldBack(const Message &message)
    {
      if (held.scopes == 0)
        return false;
      try
      {
        held.messages.push_back(
            Message{message.kind, held.operation, message.text});
        return true;
      }
      catch (const std::bad_alloc &)
      {
        return false;
      }
    }

    void Deliver(const Message &message)
    {
      if (!HeldBack(message))
        DeliverNow(message);
    }
  }

  namespace detail
  {
    namespace
    {
      /// The innermost alias of this thread: the path shown, and the one
      /// named instead.
      thread_local std::string_view aliasShown;
      thread_local std::string_view aliasReal;

      std::string ReplacedAll(std::string text, std::string_view from,
                              std::string_view to)
      {
        for (std::size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size()))
          text.replace(at, from.size(), to);
        return text;
      }
    }

    MessagePathAlias::MessagePathAlias(std::string_view shown,
                                       std::string_view real) noexcept
      : outerShown(std::exchange(aliasShown, shown)),
        outerReal(std::exchange(aliasReal, real))
    {
    }

    MessagePathAlias::~MessagePathAlias()
    {
      aliasShown = this->outerShown;
      aliasReal = this->outerReal;
    }

    void DeliverMessage(const Message &message)
    {
      if (!aliasShown.empty() &&
          message.text.find(aliasShown) != std::string::npos)
        return Deliver({message.kind, message.operation,
                        ReplacedAll(message.text, aliasShown, aliasReal)});
      Deliver(message);
    }

    MessageScope::MessageScope(std::string_view operation) noexcept
    {
      if (held.scopes++ == 0)
        held.operation = operation;
    }

    MessageScope::~MessageScope()
    {
      if (--held.scopes != 0)
        return;
      // Taken out first: a handler may open scopes of its own.
      const std::vector<Message> messages = std::move(held.messages);
      held.messages.clear();
      for (const Message &message : messages)
        DeliverNow(message);
    }
  }
}
