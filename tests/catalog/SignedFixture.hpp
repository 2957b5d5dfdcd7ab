#ifndef TOVA_TESTS_CATALOG_SIGNEDFIXTURE_HPP_
#define TOVA_TESTS_CATALOG_SIGNEDFIXTURE_HPP_

#include <string>

#include "CatalogSupport.hpp"

// The greeter, its signatures and the public keys, made with minisign while
// the tests build (TOVA_CATALOG_SIGNED).
namespace tova::test
{
  inline std::string Signed(const std::string &name)
  {
    return std::string(TOVA_CATALOG_SIGNED) + "/" + name;
  }

  /// The id of the key in a minisign public key file, as the last word of
  /// its comment line gives it.
  inline std::string KeyIdOf(const std::string &publicKeyFile)
  {
    const std::string text = ContentsOf(publicKeyFile);
    const std::string firstLine = text.substr(0, text.find('\n'));
    return firstLine.substr(firstLine.rfind(' ') + 1);
  }
}

#endif
