/*
 * Opens files through a platform walk that checks each path component with a policy. A component
 * owned by neither root nor the effective user, or writable by group or others, stops the walk;
 * symbolic links and sticky directories skip the mode test. Policy gives the walk a callback that
 * records the fault it finds, then maps the walk's stop into a PathRefusal using that recorded
 * fault. Describe turns refusals into messages naming the type, path, owner and octal mode.
 */
#include "trust/TrustedPath.hpp"

#include <cstdio>
#include <cstring>
#include <optional>

namespace tova::plugin::detail
{
  namespace
  {
    using Kind = PathRefusal::Kind;
    using platform::FileType;

    // Regular files and any other type fall to "file".
    std::string TypeName(FileType type)
    {
      switch (type)
      {
      case FileType::Directory:
        return "directory";
      case FileType::SymbolicLink:
        return "symbolic link";
      case FileType::NamedPipe:
        return "named pipe";
      case FileType::CharacterDevice:
        return "character device";
      case FileType::BlockDevice:
        return "block device";
      case FileType::Socket:
        return "socket";
      default:
        return "file";
      }
    }

    std::string Octal(platform::Permissions mode)
    {
      char text[8];
      // Only the permission bits are kept: 0100644 prints as "0644", 04755 as "4755".
      std::snprintf(text, sizeof(text), "%04o", mode & 07777u);
      return text;
    }

    /// What is wrong with a component of the walk, by its owner and mode.
    std::optional<Kind> FaultOf(const platform::FileStatus &status)
    {
      namespace permission = platform::permission;
      // The owner test comes first and applies to every type, links and sticky directories
      // included.
      if (status.owner != 0 && status.owner != platform::EffectiveUser())
        return Kind::OwnedByOther;
      // A link's own mode means nothing. In a sticky directory nobody can
      // remove or rename what root or the user owns, and the walk checks
      // the owner of the next component.
      if (status.type == FileType::SymbolicLink ||
          (status.type == FileType::Directory &&
           (status.permissions & permission::Sticky)))
        return std::nullopt;
      // Others-write is tested before group-write, so mode 0666 is reported as writable by others.
      if (status.permissions & permission::OthersWrite)
        return Kind::WritableByOthers;
      if (status.permissions & permission::GroupWrite)
        return Kind::WritableByGroup;
      return std::nullopt;
    }

    /// \brief The policy that the walk asks of each component, which keeps
    /// what it found wrong for the refusal.
    class Policy
    {
    public:
      platform::ComponentCheck Check()
      {
        // The callback captures `this`, so the Policy must live through the walk; each call
        // overwrites `fault`, leaving the refused component's fault after a stop.
        return [this](const platform::FileStatus &status) {
          this->fault = FaultOf(status);
          return !this->fault;
        };
      }

      std::variant<TrustedFile, PathRefusal> Judged(
          std::variant<TrustedFile, platform::WalkStop> walked) const
      {
        if (auto *stop = std::get_if<platform::WalkStop>(&walked))
          return this->RefusalOf(std::move(*stop));
        return std::get<TrustedFile>(std::move(walked));
      }

    private:
      PathRefusal RefusalOf(platform::WalkStop stop) const
      {
        using Stop = platform::WalkStop::Kind;
        // Unreachable is the default, kept for the Unreachable stop.
        Kind kind = Kind::Unreachable;
        switch (stop.kind)
        {
        case Stop::Refused:
          // The check returns false only after setting `fault`, so a Refused stop finds it filled.
          kind = *this->fault;
          break;
        case Stop::NotRegularFile:
          kind = Kind::NotRegularFile;
          break;
        case Stop::NotDirectory:
          kind = Kind::NotDirectory;
          break;
        case Stop::TooManyLinks:
          kind = Kind::TooManyLinks;
          break;
        case Stop::Unreachable:
          break;
        }
        return {kind, std::move(stop.path), stop.status, stop.error};
      }

      /// What the last component checked has wrong, if anything: the one
      /// refused, when the walk stops for the check.
      std::optional<Kind> fault;
    };
  }

  std::string Describe(const PathRefusal &refusal)
  {
    const std::string subject =
        "the " + TypeName(refusal.status.type) + " [" + refusal.path + "]";
    const std::string owner =
        " (owner " + platform::UserName(refusal.status.owner) + ", mode " +
        Octal(refusal.status.permissions) + ")";
    switch (refusal.kind)
    {
    case Kind::OwnedByOther:
      return subject + " is owned by another user" + owner;
    case Kind::WritableByGroup:
      return subject + " is writable by its group" + owner;
    case Kind::WritableByOthers:
      return subject + " is writable by others" + owner;
    case Kind::NotRegularFile:
      return subject + " is not a regular file";
    case Kind::NotDirectory:
      return subject + " is not a directory";
    case Kind::TooManyLinks:
      // Too many links is described by path alone, with no type or owner.
      return "the path [" + refusal.path + "] leads through more than " +
             std::to_string(platform::LinkLimit) + " symbolic links";
    case Kind::Unreachable:
      return "the path [" + refusal.path +
             "] cannot be opened: " + std::strerror(refusal.error);
    }
    return {};
  }

  std::variant<TrustedFile, PathRefusal> OpenTrustedFile(
      const std::string &path, FileAccess access)
  {
    // The Policy lives in this frame for the whole walk, as the captured pointer requires.
    Policy policy;
    return policy.Judged(platform::WalkToFile(path, access, policy.Check()));
  }

  std::variant<TrustedFile, PathRefusal> OpenTrustedFileBeside(
      const TrustedFile &file, const std::string &name, FileAccess access)
  {
    Policy policy;
    return policy.Judged(
        platform::WalkToFileBeside(file, name, access, policy.Check()));
  }
}
