/*
 * Decides for each library, without loading it, whether a catalog would trust it, and prints the
 * verdicts as text lines or as one JSON document. KeyTexts reads and checks the key files, and the
 * scan command uses it too. VerifyLibraries parses those texts into keys, asks VerdictOf about
 * each path, and turns the verdicts into the exit status.
 */
#include "Verify.hpp"

#include <cerrno>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "Output.hpp"
#include "platform/File.hpp"
#include "trust/LibraryTrust.hpp"

namespace tova::plugin::tool
{
  namespace
  {
    using Json = nlohmann::ordered_json;

    /// Whether a library is trusted, why (not), and by which key it is
    /// signed, when it is.
    struct Verdict
    {
      bool trusted = false;
      std::string reason;
      std::optional<detail::KeyId> key;
    };

    /// The catalog's verdict, whose file check refuses.
    Verdict VerdictOf(const std::string &path,
                      const std::vector<detail::PublicKey> &keys)
    {
      // The middle value is true only when keys were given, which matches the option's rule that
      // any key makes a valid signature by one of them necessary.
      const CatalogTrust trust{CatalogFileTrust::Refuse, !keys.empty(), keys};
      // A library that cannot be read would not load: not trusted.
      const detail::LibraryVerdict verdict =
          detail::CheckLibrary(path, trust, detail::SignatureCheck::OnFile)
              .verdict;
      // A non-empty refusal is the only way to be untrusted. A trusted library without a signature
      // gets neither a reason nor a key.
      if (!verdict.refusal.empty())
        return {false, verdict.refusal, std::nullopt};
      if (!verdict.signature)
        return {true, {}, std::nullopt};
      return {true, detail::Describe(*verdict.signature),
              verdict.signature->key};
    }

    void PrintText(std::ostream &out, const std::string &path,
                   const Verdict &verdict)
    {
      // The ": " appears only with a reason, as in "lib.so: not trusted: why" against a plain
      // "lib.so: trusted".
      out << path << ": " << (verdict.trusted ? "trusted" : "not trusted")
          << (verdict.reason.empty() ? "" : ": ") << verdict.reason << "\n";
    }

    Json VerdictJson(const std::string &path, const Verdict &verdict)
    {
      // A missing reason or key becomes JSON null rather than an empty string, so every entry has
      // the same four members.
      return {{"path", path},
              {"trusted", verdict.trusted},
              {"reason", verdict.reason.empty() ? Json(nullptr)
                                                : Json(verdict.reason)},
              {"key", verdict.key ? Json(detail::KeyIdText(*verdict.key))
                                  : Json(nullptr)}};
    }
  }

  std::optional<std::vector<std::string>> KeyTexts(
      const std::vector<std::string> &keyFiles, std::ostream &err)
  {
    std::vector<std::string> texts;
    // readable turns false on any bad file, but the loop goes on, so each bad key file gets its
    // own error line before the single failure.
    bool readable = true;
    for (const std::string &keyFile : keyFiles)
    {
      // Never waiting on a pipe, nor reading a device without end.
      const platform::FileHandle file = platform::OpenForReading(keyFile);
      std::optional<std::string> text =
          file ? detail::ReadSignatureFile(file.Get()) : std::nullopt;
      if (!text)
        PrintError(err, "cannot read the key file [" + keyFile +
                            "]: " + std::strerror(errno));
      else if (!detail::ReadPublicKey(*text))
        PrintError(err, "the file [" + keyFile +
                            "] holds no minisign public key");
      else
      {
        texts.push_back(std::move(*text));
        continue;
      }
      readable = false;
    }
    if (!readable)
      return std::nullopt;
    return texts;
  }

  int VerifyLibraries(const std::vector<std::string> &paths,
                      const VerifyOptions &options, std::ostream &out,
                      std::ostream &err)
  {
    const std::optional<std::vector<std::string>> keyTexts =
        KeyTexts(options.keyFiles, err);
    if (!keyTexts)
      return 1;
    std::vector<detail::PublicKey> keys;
    for (const std::string &text : *keyTexts)
      keys.push_back(*detail::ReadPublicKey(text));
    bool allTrusted = true;
    Json libraries = Json::array();
    for (const std::string &path : paths)
    {
      const Verdict verdict = VerdictOf(path, keys);
      // One untrusted library makes the status 1, yet every later path is still checked and
      // reported.
      allTrusted = allTrusted && verdict.trusted;
      if (options.json)
        libraries.push_back(VerdictJson(path, verdict));
      else
        PrintText(out, path, verdict);
    }
    // The JSON document is written once, after all libraries, whereas text lines were printed one
    // by one inside the loop.
    if (options.json)
      PrintJson(out, {{"libraries", std::move(libraries)}});
    return allTrusted ? 0 : 1;
  }
}
