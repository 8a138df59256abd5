/*
 * The tests sign a small package with throwaway minisign keys and compare what the check reports
 * with exact texts, for signatures that must pass and for ones that must be refused. A fixture
 * holds two key pairs, one playing the update key and the other a stranger, and a helper turns a
 * thrown error chain into a string so that both outcomes can be compared alike. The last tests
 * cover parsing the public key itself, including the one built into the program's settings.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/service/src/update/minisign.hpp"
#include "apps/service/src/update/package_signature.hpp"
#include "packages/base/src/base64.hpp"
#include "packages/base/src/settings.hpp"
#include "tests/doubles/update_feed/update_feed_double.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove {
namespace {

const std::string kFile = "zantrove-0.15.0-linux-x86_64.zip";
// The check reads both fields: the cases below change the version or the file name in turn and
// expect an error that names the mismatch.
const std::string kComment = "version:0.15.0 file:" + kFile;

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// The version and file name are fixed here, so a test can vary only the package, the signature and
// the key.
std::string failure_of(const std::vector<std::uint8_t>& package, const std::string& signature,
                       const MinisignPublicKey& key) {
    try {
        check_package_signature(package, signature, key, "0.15.0", kFile);
    } catch (const std::exception& error) {
        return render_chain(error);
    }
    return "no failure";
}

// The comment line's key id: "untrusted comment: minisign public key {id}".
std::string comment_key_id(const std::string& pubkey_base64) {
    const auto file = base64_decode(pubkey_base64);
    const std::string text(file->begin(), file->end());
    const std::string line = text.substr(0, text.find('\n'));
    return line.substr(line.rfind(' ') + 1);
}

// The signature file with its trusted comment line replaced (the signature over it is left as it was).
std::string with_trusted_comment(const std::string& signature_base64, const std::string& comment) {
    const auto file = base64_decode(signature_base64);
    std::string text(file->begin(), file->end());
    // The search starts after the first line because "untrusted comment: " there also contains the
    // text looked for. The 17 is the length of "trusted comment: ".
    const std::size_t start = text.find("trusted comment: ", text.find('\n')) + 17;
    text.replace(start, text.find('\n', start) - start, comment);
    return base64_encode(bytes_of(text));
}

// Declaration order matters: dir_ must exist before the keys that take paths inside it, and key_
// before update_key_, which is parsed from it.
class PackageSignature : public ::testing::Test {
protected:
    testing::TempDir dir_;
    testing::SigningKey key_{dir_ / "key"};
    testing::SigningKey other_{dir_ / "other"};
    std::vector<std::uint8_t> package_ = bytes_of("the bytes of a package");
    MinisignPublicKey update_key_ = parse_minisign_public_key(key_.pubkey_base64());
};

TEST_F(PackageSignature, AcceptsThisReleaseSignedOverItsHashOrItsBytes) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        EXPECT_EQ(failure_of(package_, key_.sign(package_, kComment, legacy), update_key_), "no failure");
    }
}

TEST_F(PackageSignature, AcceptsASignatureFileWithCarriageReturnsBeforeItsLineEnds) {
    const auto file = base64_decode(key_.sign(package_, kComment));
    std::string text(file->begin(), file->end());
    // The second ending is what results when a CRLF file has each \n turned into \r\n once more.
    for (const std::string line_end : {"\r\n", "\r\r\n"}) {
        SCOPED_TRACE(line_end.size() == 2 ? "CRLF" : "CRLF converted again");
        std::string converted;
        for (char c : text)
            converted += c == '\n' ? line_end : std::string(1, c);
        const std::string signature = base64_encode(bytes_of(converted));
        EXPECT_EQ(failure_of(package_, signature, update_key_), "no failure");
        // The parser takes the decoded text, not base64, and the comment must come back without
        // any trailing \r.
        EXPECT_EQ(parse_minisign_signature(converted).trusted_comment, kComment);
    }
}

TEST_F(PackageSignature, RefusesWhatTheUpdateKeyDidNotSignForThisRelease) {
    std::vector<std::uint8_t> tampered = package_;
    // Flipping one bit turns the space after "the" into "!" and keeps the length the same.
    tampered[3] ^= 0x01;
    const std::string signature = key_.sign(package_, kComment);
    const MinisignPublicKey other_key = parse_minisign_public_key(other_.pubkey_base64());

    struct Case {
        std::string name;
        std::vector<std::uint8_t> package;
        std::string signature;
        std::string failure;
    };
    // Whole messages are compared, so each case also pins which check refuses it. The replayed
    // release is properly signed by the update key, so only its comment can give it away. The
    // altered comment names 0.16.0, yet the expected error is about its signature, so that must be
    // checked before the version is compared.
    const std::vector<Case> cases = {
        {"a changed byte", tampered, signature, "The package signature does not verify against the update key."},
        {"another key", package_, other_.sign(package_, kComment),
         "The package was signed with the key " + key_id_text(other_key.key_id) + ", not with the update key " +
             key_id_text(update_key_.key_id) + "."},
        {"an older release replayed", package_, key_.sign(package_, "version:0.13.0 file:" + kFile),
         "The package signature names version 0.13.0, not 0.15.0."},
        {"another file", package_, key_.sign(package_, "version:0.15.0 file:other.zip"),
         "The package signature names file other.zip, not " + kFile + "."},
        {"no version", package_, key_.sign(package_, "file:" + kFile), "The package signature names no version."},
        {"a trusted comment changed after signing", package_,
         with_trusted_comment(signature, "version:0.16.0 file:" + kFile),
         "The trusted comment of the package signature does not verify against the update key."},
        {"no base64", package_, "not base64!", "The package signature is not base64 text."},
        {"no signature file", package_, base64_encode(bytes_of("hello\n")),
         "The package signature is not a minisign signature.: It does not have the four lines of a signature "
         "file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_of(c.package, c.signature, update_key_), c.failure);
    }
}

TEST(MinisignKey, ReadsTheKeyIdThatMinisignShows) {
    testing::TempDir dir;
    testing::SigningKey key(dir / "key");
    const std::string setting = key.pubkey_base64();
    EXPECT_EQ(setting.size(), 152u);
    // The id taken from the key line is compared with the one printed in the comment line.
    EXPECT_EQ(key_id_text(parse_minisign_public_key(setting).key_id), comment_key_id(setting));
    // The key compiled into this build is one too.
    const std::string built_in = built_in_settings().update_pubkey;
    EXPECT_EQ(built_in.size(), 152u);
    EXPECT_EQ(key_id_text(parse_minisign_public_key(built_in).key_id), comment_key_id(built_in));
}

TEST(MinisignKey, RefusesTextThatIsNoPublicKey) {
    const std::string prefix = "The update public key is not a minisign public key.: ";
    // Each input gets one step further than the last: no base64, then a missing key line, then a
    // key line that decodes to just two bytes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not base64!", "It is not base64 text."},
        {base64_encode(bytes_of("untrusted comment: x\n")), "It is not a comment line followed by a key line."},
        {base64_encode(bytes_of("untrusted comment: x\nRWQ=\n")), "The key line is not valid."},
    };
    for (const auto& [text, failure] : cases) {
        SCOPED_TRACE(failure);
        try {
            // Without the failure recorded after this call, input that was wrongly accepted would
            // pass unnoticed.
            parse_minisign_public_key(text);
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& error) {
            EXPECT_EQ(render_chain(error), prefix + failure);
        }
    }
}

}  // namespace
}  // namespace zantrove
