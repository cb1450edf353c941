// An output option that the chosen encoder or format cannot take (--crf out of the encoder's
// range): the command line's fault, which the program reports as a usage error.
#pragma once

#include <stdexcept>

namespace vorlent {

class OptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vorlent
