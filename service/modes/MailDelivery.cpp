#include "MailDelivery.h"

#include <gmime/gmime.h>

#include <mutex>
#include <regex>

namespace {
void initGmime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

template<typename T>
struct Unref {
    T* object;
    ~Unref()
    {
        if (object)
            g_object_unref(object);
    }
};

GMimePart* binaryPart(const std::string& type, const std::string& subtype, const std::string& bytes)
{
    GMimePart* part = g_mime_part_new_with_type(type.c_str(), subtype.c_str());
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
    GMimeDataWrapper* content = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
    g_mime_part_set_content(part, content);
    g_object_unref(content);
    g_object_unref(stream);
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
    return part;
}

struct Picture {
    std::string cid;
    std::string type;
    std::string subtype;
    std::string bytes;
};

std::string decodeBase64(const std::string& text)
{
    gsize length = 0;
    guchar* bytes = g_base64_decode(text.c_str(), &length);
    std::string result(reinterpret_cast<const char*>(bytes), length);
    g_free(bytes);
    return result;
}

// Pictures written into the body as data: URIs travel as related parts named by Content-ID.
std::string extractPictures(const std::string& html, std::vector<Picture>& pictures)
{
    static const std::regex dataUri(R"re(src\s*=\s*(["'])data:([a-zA-Z]+)/([a-zA-Z0-9.+-]+);base64,([A-Za-z0-9+/=\s]*)\1)re");
    std::string out;
    auto begin = std::sregex_iterator(html.begin(), html.end(), dataUri);
    size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        Picture picture;
        picture.cid = "picture" + std::to_string(pictures.size() + 1) + "@quillmarch";
        picture.type = m[2].str();
        picture.subtype = m[3].str();
        picture.bytes = decodeBase64(m[4].str());
        out += html.substr(last, size_t(m.position(0)) - last);
        out += "src=\"cid:" + picture.cid + "\"";
        last = size_t(m.position(0) + m.length(0));
        pictures.push_back(std::move(picture));
    }
    out += html.substr(last);
    return out;
}
} // namespace

std::string buildMimeMessage(const MailDraft& draft, const std::string& to)
{
    initGmime();
    Unref<GMimeMessage> message {g_mime_message_new(TRUE)};
    g_mime_message_add_mailbox(message.object, GMIME_ADDRESS_TYPE_FROM, draft.fromName.c_str(), draft.fromAddress.c_str());
    InternetAddressList* recipients = internet_address_list_parse(nullptr, to.c_str());
    if (!recipients || internet_address_list_length(recipients) != 1) {
        if (recipients)
            g_object_unref(recipients);
        return {};
    }
    internet_address_list_append(g_mime_message_get_addresses(message.object, GMIME_ADDRESS_TYPE_TO), recipients);
    g_object_unref(recipients);
    g_mime_message_set_subject(message.object, draft.subject.c_str(), "utf-8");
    GDateTime* now = g_date_time_new_now_local();
    g_mime_message_set_date(message.object, now);
    g_date_time_unref(now);

    std::vector<Picture> pictures;
    const std::string html = extractPictures(draft.html, pictures);
    GMimeTextPart* body = g_mime_text_part_new_with_subtype("html");
    g_mime_text_part_set_text(body, html.c_str());
    GMimeObject* top = GMIME_OBJECT(body);
    if (!pictures.empty()) {
        GMimeMultipart* related = g_mime_multipart_new_with_subtype("related");
        g_mime_multipart_add(related, top);
        g_object_unref(top);
        for (const Picture& picture : pictures) {
            GMimePart* part = binaryPart(picture.type, picture.subtype, picture.bytes);
            g_mime_object_set_content_id(GMIME_OBJECT(part), picture.cid.c_str());
            g_mime_object_set_disposition(GMIME_OBJECT(part), "inline");
            g_mime_multipart_add(related, GMIME_OBJECT(part));
            g_object_unref(part);
        }
        top = GMIME_OBJECT(related);
    }
    if (!draft.attachments.empty()) {
        GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
        g_mime_multipart_add(mixed, top);
        g_object_unref(top);
        for (const MailFile& file : draft.attachments) {
            GMimePart* part = binaryPart("application", "octet-stream", file.bytes);
            g_mime_part_set_filename(part, file.name.c_str()); // RFC 2231 encoded when needed
            g_mime_multipart_add(mixed, GMIME_OBJECT(part));
            g_object_unref(part);
        }
        top = GMIME_OBJECT(mixed);
    }
    g_mime_message_set_mime_part(message.object, top);
    g_object_unref(top);

    GMimeFormatOptions* options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    char* text = g_mime_object_to_string(GMIME_OBJECT(message.object), options);
    g_mime_format_options_free(options);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}
