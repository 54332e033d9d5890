/*
 * Builds the status page. The template is assembled once from the built-in HTML, CSS and script.
 * Each request then fills in a fresh nonce and the current slots JSON in a single pass.
 * NoncedPageAnswer draws the page and its Content-Security-Policy from the same nonce, so both
 * must come from one call.
 */
#include "monitor/status_page.h"

#include <cstdint>
#include <random>
#include <string_view>

// Made at build time from the files in monitor/pages/.
#include "monitor_pages.h"

namespace torvane {

namespace {

// The page as its files say, assembled once. @NONCE@ and @FIRST@ are filled
// in per request. Its script builds every element itself and sets data only
// through textContent (and a bar's width): nothing it gets is ever parsed as
// markup.
std::string_view PageTemplate() {
  // A function-local static: it is assembled on the first request and shared by every later one.
  static const std::string page = AssemblePage(pages::kStatusHtml, pages::kStatusCss, pages::kStatusJs);
  return page;
}

// `text` with its line `marker` replaced by `first` and then `second`.
void FillLine(std::string& text, std::string_view marker, std::string_view first, std::string_view second) {
  // Only a marker followed by a newline matches; when no such line exists the text is left as it
  // was.
  const std::size_t at = text.find(std::string(marker) + '\n');
  if (at == std::string::npos) return;
  text.replace(at, marker.size() + 1, std::string(first) + std::string(second));
}

}  // namespace

std::string NewPageNonce() {
  std::random_device random;
  std::string nonce;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t word = random();
    // Each 32-bit word gives eight hex digits, high nibble first, so the nonce is 32 characters
    // from 128 random bits.
    for (int shift = 28; shift >= 0; shift -= 4) nonce += "0123456789abcdef"[(word >> shift) & 0xF];
  }
  return nonce;
}

std::string StatusPagePolicy(const std::string& nonce) {
  return "default-src 'none'; script-src 'nonce-" + nonce + "'; style-src 'nonce-" + nonce +
         "'; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

HttpAnswer NoncedPageAnswer(const char* content_type,
                            const std::function<std::string(const std::string& nonce)>& page) {
  const std::string nonce = NewPageNonce();
  return HttpAnswer{200,
                    content_type,
                    page(nonce),
                    {{"Cache-Control", "no-store"},
                     {"Content-Security-Policy", StatusPagePolicy(nonce)},
                     {"X-Content-Type-Options", "nosniff"}}};
}

std::string ScriptSafeJson(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (const char c : json) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

std::string FillPageTemplate(std::string_view page_template, const std::string& nonce, const std::string& first_json) {
  constexpr std::string_view kNonce = "@NONCE@";
  constexpr std::string_view kFirst = "@FIRST@";
  std::string page;
  // The 64 spare bytes allow for the nonces and escapes beyond the template and JSON sizes; append
  // still grows the string past that.
  page.reserve(page_template.size() + first_json.size() + 64);
  std::size_t pos = 0;
  // For example "a@b" copies "a", finds no placeholder at "@b", writes the '@' and moves one step,
  // then copies "b" at the end.
  while (pos < page_template.size()) {
    const std::size_t at = page_template.find('@', pos);
    if (at == std::string_view::npos) {
      page.append(page_template.substr(pos));
      break;
    }
    page.append(page_template.substr(pos, at - pos));
    if (page_template.substr(at, kNonce.size()) == kNonce) {
      page += nonce;
      pos = at + kNonce.size();
    } else if (page_template.substr(at, kFirst.size()) == kFirst) {
      page += ScriptSafeJson(first_json);
      pos = at + kFirst.size();
    } else {
      page += '@';
      pos = at + 1;
    }
  }
  return page;
}

std::string AssemblePage(std::string_view html, std::string_view style, std::string_view script) {
  std::string page(html);
  FillLine(page, "@STYLE@", pages::kSharedCss, style);
  FillLine(page, "@SCRIPT@", pages::kPollJs, script);
  return page;
}

std::string StatusPage(const std::string& slots_json, const std::string& nonce) {
  return FillPageTemplate(PageTemplate(), nonce, slots_json);
}

}  // namespace torvane
