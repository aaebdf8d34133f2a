#include "http/request.hpp"

#include <algorithm>

#include "http/transport_error.hpp"
#include "http/url_reading.hpp"
#include "vorn/base/text.hpp"

using vorn::base::ascii_iequals;
using vorn::base::err;
using vorn::base::Result;

namespace vorn::client {
namespace {

// Spaces and bytes outside ASCII are percent-encoded; "%" sequences and dot segments stay as
// they are; any scheme parses, so that ours can be checked with our own words.
constexpr unsigned int kUrlFlags =
    CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE | CURLU_URLENCODE;

// What a URL parser does to its input before parsing: leading and trailing C0 controls and
// blanks go, and so do tabs and line breaks anywhere. A blank inside the text stays (and is
// percent-encoded).
std::string url_input(std::string_view text) {
    auto is_c0_or_blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && is_c0_or_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_c0_or_blank(text.back())) text.remove_suffix(1);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    return out;
}

// True when every byte of `value` may stand in a header value: horizontal tab and the
// printable ASCII characters from space to "~".
bool valid_header_value(std::string_view value) {
    for (unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

// Adds a line to a header list; false, and the list as it was, when there is no memory for it.
bool append_header(CurlList& list, const std::string& line) {
    curl_slist* longer = curl_slist_append(list.get(), line.c_str());
    if (longer == nullptr) return false;
    (void)list.release();  // `longer` is the same list, one line longer
    list.reset(longer);
    return true;
}

}  // namespace

Result<RequestUrl, TransportError> read_request_url(std::string_view text, const std::string* base,
                                                    const std::string& error_url) {
    std::string input = url_input(text);
    // libcurl reads the URL as a C string: a NUL byte would silently cut it short.
    if (input.find('\0') != std::string::npos) {
        return err(transport_error(error_url, TransportKind::BadUrl, "the URL holds a NUL byte"));
    }
    if (base != nullptr && (input.empty() || input.front() == '#')) {
        // A reference with nothing but a fragment, or nothing at all, is the current URL
        // itself (curl would take the directory of the current path instead).
        input = base->substr(0, base->find('#'));
    }
    auto reading = read_url(input, base, kUrlFlags, true);
    if (!reading) {
        if (reading.error().in_base) {
            return err(transport_error(error_url, TransportKind::BadUrl,
                                       "the current URL does not parse"));
        }
        return err(transport_error(error_url, TransportKind::BadUrl,
                                   curl_url_strerror(reading.error().code)));
    }
    RequestUrl parsed{std::move(reading->text), std::move(reading->parts)};
    const std::string& scheme = parsed.parts.scheme;
    if (scheme != "http" && scheme != "https") {
        std::string shown = base != nullptr ? error_url : parsed.text;
        return err(transport_error(shown, TransportKind::UnknownScheme,
                                   "the scheme " + scheme + " is neither http nor https"));
    }
    return parsed;
}

Result<RequestUrl, TransportError> without_user_info(RequestUrl url, const std::string& error_url) {
    CurlUrl parsed(curl_url());
    if (!parsed) return err(transport_error(error_url, TransportKind::BadUrl, "out of memory"));
    CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.text.c_str(), kUrlFlags);
    for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
        if (rc == CURLUE_OK) rc = curl_url_set(parsed.get(), part, nullptr, 0);
    }
    char* text = nullptr;
    if (rc == CURLUE_OK) rc = curl_url_get(parsed.get(), CURLUPART_URL, &text, 0);
    CurlText owned(text);
    if (rc != CURLUE_OK || text == nullptr) {
        return err(transport_error(error_url, TransportKind::BadUrl, curl_url_strerror(rc)));
    }
    url.text = text;
    return url;
}

std::optional<TransportError> check_header_values(const std::vector<HttpHeader>& headers) {
    for (const auto& h : headers) {
        if (!valid_header_value(h.value)) {
            return transport_error("", TransportKind::BadHeader,
                                   "invalid value for header " + h.name);
        }
    }
    return std::nullopt;
}

CurlList request_headers(const HttpRequest& request, bool first_hop) {
    std::vector<std::string> lines = {"Accept: */*", "Expect:"};
    bool has_content_type = false;
    if (first_hop) {
        for (const auto& hd : request.headers) {
            if (ascii_iequals(hd.name, "content-type")) has_content_type = true;
            lines.push_back(hd.name + ": " + hd.value);
        }
    }
    if (!has_content_type) lines.emplace_back("Content-Type:");
    CurlList headers;
    for (const auto& line : lines) {
        if (!append_header(headers, line)) return CurlList();
    }
    return headers;
}

void set_method_and_body(CURL* h, const std::string& method, const std::string* body) {
    const bool with_body = body != nullptr;
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    if (method == "GET" && !with_body) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    } else if (method == "HEAD" && !with_body) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (with_body || method == "POST") {
        // Sent with its length (0 for a POST without a body), through the read callback so
        // that a resend can be refused once the body has started to go out.
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(with_body ? body->size() : 0));
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method != "POST" ? method.c_str() : nullptr);
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
}

bool redirect_status(long status) {
    return status >= 300 && status <= 398;
}

bool follows(long status, std::string_view method) {
    if (status == 301 || status == 302 || status == 303) return true;
    if (status == 307 || status == 308) {
        return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
    }
    return false;
}

std::string method_after(long status, const std::string& method) {
    if (status == 307 || status == 308) return method;
    return (method == "GET" || method == "HEAD") ? method : "GET";
}

}  // namespace vorn::client
