// Finds the plugin "signed" through a catalog that requires signatures by
// the minisign public key in KEY_FILE, and greets with it: the scan's
// verdict on each library, then the greeting or the message that refused it.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <consumer/Greeter.hpp>
#include <tova/plugin/Catalog.hpp>
#include <tova/plugin/Messages.hpp>

namespace
{
  std::string ReadFile(const std::string &path)
  {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
}

int main(int argc, char **argv)
{
  if (argc != 3)
  {
    std::cerr << "usage: consumer-signed-catalog-app KEY_FILE DIRECTORY\n";
    return 2;
  }
  tova::plugin::SetMessageHandler(
      [](const tova::plugin::Message &message)
      { std::cout << "message: " << message.text; });
  tova::plugin::Catalog catalog;
  if (!catalog.AddTrustedKey(ReadFile(argv[1])))
    return 1;
  catalog.AddSearchPath(argv[2]);
  for (const tova::plugin::CatalogFileReport &file : catalog.Scan().files)
    if (file.state == tova::plugin::CatalogFileState::Untrusted)
      std::cout << "untrusted: " << file.distrust << '\n';
  const auto greeter = catalog.Create<consumer::Greeter>("signed");
  if (!greeter)
    return 1;
  std::cout << "greeting: " << greeter->Greet("installed") << '\n';
  return 0;
}
