#pragma once

#include <memory>

namespace resip
{
// Reference-counted holder, thread-safe counts.
template <class T> using SharedPtr = std::shared_ptr<T>;
} // namespace resip
