/*
 * Checks how errors are nested and how the resulting chain is read back. Chains are built by
 * wrapping one exception in another, mostly through rethrow_with or with_context, and are held as
 * an exception_ptr. They are then rendered from the outermost message inwards, or searched by type
 * or by system error code.
 */
#include "packages/base/src/error.hpp"

#include <cerrno>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace zantrove {
namespace {

// Returns null when fn does not throw.
std::exception_ptr capture(auto&& fn) {
    try {
        fn();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(ErrorChain, RendersOutermostFirstJoinedByColon) {
    auto error = capture([] {
        with_context("Failed to save the session", [] {
            try {
                throw IoError::from_errno(ENOENT);
            } catch (...) {
                // This has to run inside a catch block, because it wraps the exception being
                // handled. Messages are joined as they stand, so one that ends in a full stop
                // gives ".:".
                rethrow_with("Failed to write temporary file /tmp/x.");
            }
        });
    });
    EXPECT_EQ(render_chain(error),
              "Failed to save the session: Failed to write temporary file /tmp/x.: "
              "No such file or directory (os error 2)");
}

TEST(ErrorChain, MessagesAreWholeUtf8TextWhateverBytesAPathHolds) {
    using namespace std::string_literals;
    auto error = capture([] {
        try {
            throw IoError("No such file \xff"s, std::error_code(ENOENT, std::system_category()));
        } catch (...) {
            // The s suffix keeps the whole text; as a plain C string it would end at the \0.
            rethrow_with("Failed to read /home/\xc3/a\0b/x."s);
        }
    });
    // Each invalid byte, and the null, becomes U+FFFD (ef bf bd). The literal is split before b
    // because \xbd followed by b would be read as one longer hex escape.
    EXPECT_EQ(render_chain(error),
              "Failed to read /home/\xef\xbf\xbd/a\xef\xbf\xbd"
              "b/x.: No such file \xef\xbf\xbd");
}

TEST(ErrorChain, ForeignExceptionsEndTheChainWithTheirText) {
    auto error = capture([] {
        try {
            throw std::runtime_error("boom");
        } catch (...) {
            rethrow_with("Outer.");
        }
    });
    EXPECT_EQ(render_chain(error), "Outer.: boom");
}

TEST(ErrorChain, RendersFromAnExceptionReference) {
    Error outer("Outer.", std::make_exception_ptr(DecodeError("missing field `id`")));
    EXPECT_EQ(render_chain(outer), "Outer.: missing field `id`");
}

TEST(ErrorChain, KindsAreFoundByTypeAnywhereInTheChain) {
    auto error = capture([] {
        try {
            throw TimeoutError("Timed out after 5 seconds.");
        } catch (...) {
            rethrow_with("Outer.");
        }
    });
    ASSERT_NE(find_in_chain<TimeoutError>(error), nullptr);
    EXPECT_EQ(find_in_chain<TimeoutError>(error)->message(), "Timed out after 5 seconds.");
    EXPECT_EQ(find_in_chain<DecodeError>(error), nullptr);
    EXPECT_EQ(find_io_error(error), nullptr);
}

TEST(ErrorChain, IoErrorCodesAreFoundInOursAndInSystemErrors) {
    auto ours = capture([] { with_context("Outer.", [] { throw IoError::from_errno(ECONNREFUSED); }); });
    ASSERT_NE(find_io_error(ours), nullptr);
    // Comparing with std::errc goes by meaning, so codes of the system and generic categories can
    // both match.
    EXPECT_EQ(*find_io_error(ours), std::errc::connection_refused);

    auto foreign = capture([] {
        with_context("Outer.",
                     [] { throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory)); });
    });
    ASSERT_NE(find_io_error(foreign), nullptr);
    EXPECT_EQ(*find_io_error(foreign), std::errc::no_such_file_or_directory);
}

TEST(ErrorChain, WithContextPassesResultsThrough) {
    EXPECT_EQ(with_context("Unused.", [] { return 42; }), 42);
}

}  // namespace
}  // namespace zantrove
