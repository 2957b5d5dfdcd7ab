#ifndef TOVA_PLUGIN_MESSAGES_HPP_
#define TOVA_PLUGIN_MESSAGES_HPP_

/// \file
/// The messages that the libraries write, and how an application receives
/// them in place of the standard error stream.

#include <functional>
#include <string>
#include <string_view>

#include <tova/plugin/detail/Platform.hpp>

namespace tova::plugin
{
  /// \brief One value for each distinct message that the libraries write.
  ///
  /// The list, with the function that writes each message and its text, is
  /// in `tova/plugin/detail/MessageList.hpp`.
  enum class MessageKind
  {
#define TOVA_PLUGIN_MESSAGE(kind, severity, operation, text) kind,
#include <tova/plugin/detail/MessageList.hpp>
#undef TOVA_PLUGIN_MESSAGE
  };

  /// How a message bears on the call that wrote it.
  enum class MessageSeverity
  {
    /// The call failed: it returned an empty result.
    Error,
    /// The call went on and did what it could.
    Warning,
  };

  /// \brief The name of `kind`'s enumerator, such as
  /// `"CatalogLibraryUnusable"`, for a program to print or log; empty for a
  /// value that is no kind.
  constexpr std::string_view MessageKindName(MessageKind kind)
  {
    switch (kind)
    {
#define TOVA_PLUGIN_MESSAGE(name, severity, operation, text) case MessageKind::name: return #name;
#include <tova/plugin/detail/MessageList.hpp>
#undef TOVA_PLUGIN_MESSAGE
    }
    return {};
  }

  /// \brief Whether the call that writes a message of `kind` failed
  /// (`Error`) or went on (`Warning`); `Error` for a value that is no kind.
  constexpr MessageSeverity MessageKindSeverity(MessageKind kind)
  {
    switch (kind)
    {
#define TOVA_PLUGIN_MESSAGE(name, severity, operation, text) case MessageKind::name: return MessageSeverity::severity;
#include <tova/plugin/detail/MessageList.hpp>
#undef TOVA_PLUGIN_MESSAGE
    }
    return MessageSeverity::Error;
  }

  /// \brief One message of the libraries, as a message handler receives it.
  struct Message
  {
    /// Which message this is.
    MessageKind kind;

    /// The function that wrote it, fully qualified, such as
    /// `tova::plugin::Loader::LoadLib`; for a message written during a
    /// public call of a `Catalog`, that public function, such as
    /// `tova::plugin::Catalog::Create`.
    std::string_view operation;

    /// Exactly the bytes that would have gone to the standard error stream,
    /// final line break included.
    std::string text;
  };

  /// Receives every message that the libraries write.
  using MessageHandler = std::function<void(const Message &)>;

  /// \brief Sends every message of the libraries to `handler` instead of
  /// the standard error stream; an empty handler restores the default,
  /// which writes each message's text to the standard error stream in one
  /// write.
  ///
  /// Safe to call while other threads use loaders and plugins. The handler
  /// may be called from several threads at once, so it must be safe for
  /// that; a call already under way when the handler is replaced still
  /// finishes with the handler it started with, which stays alive until
  /// then. A handler may itself call `SetMessageHandler`; a message that a
  /// handler causes on its own thread (by calling the libraries) goes to
  /// the standard error stream, so that the handler never recurses.
  ///
  /// A handler that throws loses nothing: the exception is caught and
  /// dropped, and the message's text is written to the standard error
  /// stream as if no handler were installed. (Messages are written from
  /// destructors and other places where an exception could not leave.)
  TOVA_PLUGIN_EXPORT void SetMessageHandler(MessageHandler handler);

  namespace detail
  {
    /// The libraries' one way out for a message: hands it to the installed
    /// handler, or writes its text to the standard error stream; held back
    /// while a `MessageScope` lives on the thread. Not for applications,
    /// which have no messages of the libraries to send.
    TOVA_PLUGIN_EXPORT void DeliverMessage(const Message &message);

    /// \brief Holds back the messages that its thread writes while it lives,
    /// and delivers them when the outermost scope of the thread ends, each
    /// with `operation` as the function that wrote it.
    ///
    /// A public function that takes locks opens one first, so that it
    /// returns its locks before a handler runs: the handler may then call
    /// any public function, the same one for the same plugin included.
    /// Scopes nest: an inner one (a public function that another calls)
    /// changes nothing.
    class TOVA_PLUGIN_EXPORT MessageScope
    {
    public:
      /// `operation` is the public function called, fully qualified; it
      /// must live as long as the program (a string literal).
      explicit MessageScope(std::string_view operation) noexcept;
      MessageScope(const MessageScope &) = delete;
      MessageScope &operator=(const MessageScope &) = delete;
      /// For the outermost scope, delivers what was held back.
      ~MessageScope();
    };

    /// \brief While it lives, the messages that its thread writes name the
    /// file `real` wherever they would name `shown`: a library loaded from
    /// a copy (such as /proc/self/fd/3) is named by the file it was copied
    /// from. The innermost one counts; both strings must outlive it.
    class TOVA_PLUGIN_EXPORT MessagePathAlias
    {
    public:
      /// Names `real` wherever a message of this thread would name
      /// `shown`, until it ends.
      MessagePathAlias(std::string_view shown, std::string_view real) noexcept;
      MessagePathAlias(const MessagePathAlias &) = delete;
      MessagePathAlias &operator=(const MessagePathAlias &) = delete;
      /// Gives back the alias of the scope around this one.
      ~MessagePathAlias();

    private:
      /// The alias of the scope around this one, restored at its end.
      std::string_view outerShown;
      std::string_view outerReal;
    };
  }
}

#endif
