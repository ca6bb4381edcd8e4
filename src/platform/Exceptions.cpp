/*
 * Builds message texts by filling in %s arguments and by joining an error's message with its
 * cause.
 */
#include "platform/Exceptions.h"

std::string Format(const char* text, std::initializer_list<std::string> args)
{
  std::string result;
  auto arg = args.begin();
  for (const char* p = text; *p != '\0'; ++p) {
    // Once the arguments run out, any further %s is copied unchanged.
    if (p[0] == '%' && p[1] == 's' && arg != args.end()) {
      result += *arg++;
      ++p;
    } else {
      result += *p;
    }
  }
  return result;
}

std::string MessageWithCause(const std::exception& error)
{
  const auto* own = dynamic_cast<const Exception*>(&error);
  if (own == nullptr || own->Cause().empty())
    return error.what();
  return own->Message() + ": " + own->Cause();
}
