// TNEF streams built from the format's parts, for tests that need one of a
// shape no sample file has (thousands of attachments, deep chains): the
// signature and key, attributes of level, id, length, data and checksum (the
// sum of the data's bytes), property lists of a count, then each property's
// type, id and values. Independent of the reader under test.
#pragma once

#include <cstdint>
#include <string>

namespace mimesplit::test {

// Signature, key 1, then the attributes.
std::string TnefStream(const std::string& attributes);
// One attribute; level 1 the message, 2 the attachment being built.
std::string TnefAttribute(uint8_t level, uint32_t id, const std::string& data);
// The message's subject (attSubject).
std::string TnefSubject(const std::string& subject);
// An attachment: its start (rendering data), its title and its bytes.
std::string TnefFileAttachment(const std::string& title, const std::string& bytes);
// The same with a MIME tag (PR_ATTACH_MIME_TAG) among its properties.
std::string TnefFileAttachment(const std::string& title, const std::string& bytes,
                               const std::string& mime_tag);
// An attachment holding a message (attach method 5, the object's bytes
// after the IMessage interface id).
std::string TnefEmbeddedAttachment(const std::string& stream);
// The message's plain body (attBody).
std::string TnefBody(const std::string& text);

}  // namespace mimesplit::test
