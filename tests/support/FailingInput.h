#pragma once
// Checks of how a reader refuses what it must not accept. A table of failing
// inputs holds one line per case (the input and a part of the message) and
// checks every line with the same assertion.

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "Platform.SysUtils.h"

namespace korvane::test {

// Success when AAction raises an exception of class E whose message starts
// with APrefix and holds APart (an empty one holds anywhere). The failure says
// what happened instead: nothing raised, another class raised, or the message.
template <typename E = Exception, typename F>
::testing::AssertionResult Raises(F&& AAction, std::string_view APart, std::string_view APrefix = {})
{
    try {
        std::forward<F>(AAction)();
    } catch (const E& e) {
        const std::string message = e.what();
        if (!message.starts_with(APrefix))
            return ::testing::AssertionFailure() << "the message \"" << message << "\" does not start with \""
                                                 << APrefix << "\"";
        if (message.find(APart) == std::string::npos)
            return ::testing::AssertionFailure() << "the message \"" << message << "\" does not hold \"" << APart
                                                 << "\"";
        return ::testing::AssertionSuccess() << message;
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "raised " << typeid(e).name() << " instead: " << e.what();
    }
    return ::testing::AssertionFailure() << "accepted the input (expected \"" << APart << "\")";
}

// The exception of class E that AAction raises, for a test that checks more
// of it than its message; empty when AAction raises none.
template <typename E, typename F>
std::optional<E> RaisedBy(F&& AAction)
{
    try {
        std::forward<F>(AAction)();
    } catch (const E& e) {
        return e;
    }
    return std::nullopt;
}

} // namespace korvane::test
