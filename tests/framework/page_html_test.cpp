/*
 * Checks the two text steps for putting a policy into a page: policy_meta() makes the meta element
 * with its value escaped, and insert_at_head_start() places markup ahead of the page's own
 * elements.
 */
#include "desktop/framework/page_html.hpp"

#include <gtest/gtest.h>

namespace zantrove::framework {
namespace {

// The markup goes right after the opening head tag, whatever its case or attributes. Without a
// head it goes after the html tag, then after the doctype, and failing those at the very start, so
// an empty page becomes just "X".
TEST(InsertAtHeadStart, PlacesMarkupBeforeThePagesOwnElements) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<!doctype html><html><head><title>t</title></head></html>",
         "<!doctype html><html><head>X<title>t</title></head></html>"},
        {"<!DOCTYPE html>\n<HTML lang=\"en\">\n<HEAD data-x=\"1\">\n<meta charset=\"UTF-8\">",
         "<!DOCTYPE html>\n<HTML lang=\"en\">\n<HEAD data-x=\"1\">X\n<meta charset=\"UTF-8\">"},
        // A <header> is not the head, and a head inside a comment does not count.
        {"<html><!-- <head> --><header></header></html>", "<html>X<!-- <head> --><header></header></html>"},
        {"<!doctype html><title>t</title>", "<!doctype html>X<title>t</title>"},
        {"<title>t</title>", "X<title>t</title>"},
        {"", "X"},
    };
    for (const auto& [html, expected] : cases)
        EXPECT_EQ(insert_at_head_start(html, "X"), expected) << html;
}

// Single quotes stay as they are, because the attribute is delimited by double quotes and policies
// are full of 'self'.
TEST(PolicyMeta, EscapesTheAttribute) {
    EXPECT_EQ(policy_meta("default-src 'self'"),
              "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'\">");
    EXPECT_EQ(escape_attribute("a\"b<c>&d"), "a&quot;b&lt;c&gt;&amp;d");
}

}  // namespace
}  // namespace zantrove::framework
