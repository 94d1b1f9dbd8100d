/*
 * Keeps header fields in a plain list, decodes a request's path and fills in a response's body.
 * Lookups, counts and removals all compare through sameHeaderName, so they agree on which names
 * are equal.
 */
#include "HttpMessage.h"

#include <algorithm>

namespace zqserve {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Sizes are compared first because std::equal reads as many characters from b as a has. Only ASCII
// letters are folded, whatever the locale.
bool sameHeaderName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

std::string HttpHeaders::get(std::string_view name) const {
  for (const HttpHeader& field : fields_)
    if (sameHeaderName(field.name, name)) return field.value;
  return {};
}

bool HttpHeaders::has(std::string_view name) const { return count(name) != 0; }

size_t HttpHeaders::count(std::string_view name) const {
  return static_cast<size_t>(
      std::count_if(fields_.begin(), fields_.end(),
                    [&](const HttpHeader& field) { return sameHeaderName(field.name, name); }));
}

void HttpHeaders::set(std::string name, std::string value) {
  // Must come before add, which moves name away and whose new field would otherwise be removed
  // too.
  remove(name);
  add(std::move(name), std::move(value));
}

void HttpHeaders::add(std::string name, std::string value) {
  fields_.push_back({std::move(name), std::move(value)});
}

void HttpHeaders::remove(std::string_view name) {
  std::erase_if(fields_, [&](const HttpHeader& field) { return sameHeaderName(field.name, name); });
}

std::string HttpRequest::path() const {
  // The query is cut off before decoding, so an escaped %3F stays in the path as a question mark;
  // without a ? the whole target is taken.
  const std::string_view raw = std::string_view(target).substr(0, target.find('?'));
  std::string decoded;
  decoded.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size()) {
      const int high = hexValue(raw[i + 1]);
      const int low = hexValue(raw[i + 2]);
      if (high >= 0 && low >= 0) {
        // %2F gives 2 * 16 + 15 = 47, a slash. The result is not decoded again: %252F becomes %2F.
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(raw[i]);
  }
  return decoded;
}

void HttpResponse::setBody(std::string text, std::string contentType) {
  setBody(std::make_shared<const std::string>(std::move(text)), std::move(contentType));
}

void HttpResponse::setBody(std::shared_ptr<const std::string> text, std::string contentType) {
  body = std::move(text);
  // Replaces any Content-Type set earlier, so the response carries one.
  headers.set("Content-Type", std::move(contentType));
}

}  // namespace zqserve
