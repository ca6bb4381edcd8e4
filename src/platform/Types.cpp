/*
 * Scales integers with rounding, and settles object assignment by double dispatch: Assign defers
 * to the source's AssignTo, whose base version ends in the destination's AssignError.
 */
#include "platform/Types.h"

#include <cstdint>
#include <cstdlib>

#include "platform/Exceptions.h"

int MulDiv(int a, int b, int c)
{
  if (c == 0)
    return -1;
  const std::int64_t product = std::int64_t(a) * b;
  std::int64_t quotient = product / c;
  const std::int64_t remainder = product % c;
  // Division truncates, so 7 * 1 / 2 gives 3, remainder 1; twice that reaches 2, and the quotient
  // steps away from zero to 4.
  if (2 * std::llabs(remainder) >= std::llabs(c))
    quotient += ((product < 0) != (c < 0)) ? -1 : 1;
  return int(quotient);
}

void TPersistent::Assign(TPersistent* Source)
{
  if (Source != nullptr) {
    TPersistentAccess::AssignTo(Source, this);
    return;
  }
  AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* Dest)
{
  Dest->AssignError(this);
}

void TPersistent::AssignError(const TPersistent* Source) const
{
  const std::string sourceName = Source != nullptr ? Source->ClassName() : std::string("nil");
  throw EConvertError(Format(PlatformText::SAssignError, {sourceName, ClassName()}));
}
