#pragma once

// The bench's page, its script and its style, built in from view/page/ (no file is read or
// fetched when it is served). "@TOKEN@" in them stands for the server's token.
namespace view::page {
extern const char* const kHtml;
extern const char* const kScript;
extern const char* const kStyle;
}  // namespace view::page
