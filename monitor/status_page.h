#pragma once
// GET /: the station's slots as one page for a browser on the line, read-only.
// Everything it needs is inside it (no fonts, scripts or styles from
// elsewhere: a station's network may reach nothing else); its script polls
// /api/slots once a second and draws every text it gets with textContent,
// never as markup, so a platform, port, cause or station name cannot add
// elements to the page.

#include <functional>
#include <string>
#include <string_view>

#include "monitor/read_only_server.h"

namespace torvane {

inline constexpr char kStatusPageContentType[] = "text/html; charset=utf-8";

// A fresh value for the page's script and style to carry: the policy below
// lets nothing else run or style the page.
std::string NewPageNonce();

// The Content-Security-Policy the page is served with: its own nonce'd
// script and style, requests to its own origin, nothing else.
std::string StatusPagePolicy(const std::string& nonce);

// A page's answer: `page` drawn with a fresh nonce, served with the policy
// that allows only that nonce, never cached, never sniffed as another type.
HttpAnswer NoncedPageAnswer(const char* content_type, const std::function<std::string(const std::string& nonce)>& page);

// The page, drawn at once from `slots_json` (what /api/slots answers now, so
// that the first paint needs no second request) and kept current by polling.
std::string StatusPage(const std::string& slots_json, const std::string& nonce);

// A page template put together from its files (monitor/pages/): `html` with
// its line "@STYLE@" replaced by the style both pages share and then `style`,
// its line "@SCRIPT@" by the script both share (poll.js) and then `script`.
std::string AssemblePage(std::string_view html, std::string_view style, std::string_view script);

// A page template filled in one pass: "@NONCE@" becomes `nonce`, "@FIRST@"
// the script-safe `first_json` (the state the page draws at once). Nothing
// the data says is taken for a placeholder. The line view's page is filled
// the same way.
std::string FillPageTemplate(std::string_view page_template, const std::string& nonce, const std::string& first_json);

// `json` made safe to stand inside a <script> element: "<", ">" and "&"
// (which JSON has only inside strings) written as \u escapes, so no text in
// it can close the element.
std::string ScriptSafeJson(const std::string& json);

}  // namespace torvane
