// A command line that cannot work as given: the program says why and exits with status 2.
#pragma once

#include <stdexcept>

namespace vorlent {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vorlent
