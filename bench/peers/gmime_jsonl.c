/* Peer: GMime 3 doing the batch job.
 *
 * usage: gmime_jsonl --mbox MBOX...
 *        gmime_jsonl [--files-from LIST] [FILE]...
 *
 * With --mbox every MBOX is read by GMime's own mbox parser; otherwise each
 * FILE (and each line of LIST) is one message file, parsed one at a time.
 * Every part of every message is walked (multiparts and enclosed messages
 * with a stack of our own), every text leaf's content decoded (transfer
 * encoding by GMime, the charset by GMime's charset filter) to UTF-8, and
 * one JSON line a message goes to standard output: From, To, Cc, Subject
 * and Date, and for each part its type, charset, transfer encoding, decoded
 * size and, for text leaves, the text. Bytes that are not UTF-8 (a charset
 * the filter does not know) become U+FFFD in the JSON.
 *
 * One process, one thread. Exit status: 0 done, 1 some input could not be
 * read, 2 usage.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <gmime/gmime.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static FILE* out;

static void put_json_string(const unsigned char* s, size_t n) {
  static const char hex[] = "0123456789abcdef";
  size_t i = 0, run = 0;
  fputc('"', out);
  while (i < n) {
    unsigned char c = s[i];
    size_t len = 0;
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      i++;
      run++;
      continue;
    }
    fwrite(s + i - run, 1, run, out);
    run = 0;
    if (c < 0x80) {
      switch (c) {
        case '"':
          fputs("\\\"", out);
          break;
        case '\\':
          fputs("\\\\", out);
          break;
        case '\n':
          fputs("\\n", out);
          break;
        case '\r':
          fputs("\\r", out);
          break;
        case '\t':
          fputs("\\t", out);
          break;
        default:
          fputs("\\u00", out);
          fputc(hex[c >> 4], out);
          fputc(hex[c & 15], out);
      }
      i++;
      continue;
    }
    /* a well-formed UTF-8 sequence passes as it is */
    if (c >= 0xc2 && c <= 0xdf)
      len = 2;
    else if (c >= 0xe0 && c <= 0xef)
      len = 3;
    else if (c >= 0xf0 && c <= 0xf4)
      len = 4;
    if (len && i + len <= n) {
      size_t k;
      for (k = 1; k < len; k++)
        if ((s[i + k] & 0xc0) != 0x80) break;
      if (k == len && len == 3 &&
          ((c == 0xe0 && s[i + 1] < 0xa0) || (c == 0xed && s[i + 1] >= 0xa0)))
        k = 0;
      if (k == len && len == 4 &&
          ((c == 0xf0 && s[i + 1] < 0x90) || (c == 0xf4 && s[i + 1] >= 0x90)))
        k = 0;
      if (k == len) {
        fwrite(s + i, 1, len, out);
        i += len;
        continue;
      }
    }
    fputs("\xef\xbf\xbd", out);
    i++;
  }
  fwrite(s + i - run, 1, run, out);
  fputc('"', out);
}

static void put_str(const char* s) {
  if (s)
    put_json_string((const unsigned char*)s, strlen(s));
  else
    fputs("null", out);
}

static void put_addresses(GMimeMessage* msg, const char* field, InternetAddressList* list) {
  if (!g_mime_object_get_header(GMIME_OBJECT(msg), field)) {
    fputs("null", out);
    return;
  }
  char* s = internet_address_list_to_string(list, NULL, FALSE);
  put_str(s ? s : "");
  g_free(s);
}

/* The content of a text leaf, decoded and converted to UTF-8. */
static GByteArray* text_content(GMimePart* part, GMimeStream** keep) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  GMimeStream* mem = g_mime_stream_mem_new();
  *keep = mem;
  if (!content) return g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
  const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
  GMimeStream* target = mem;
  GMimeStream* filtered = NULL;
  if (charset && g_ascii_strcasecmp(charset, "utf-8") != 0 &&
      g_ascii_strcasecmp(charset, "us-ascii") != 0) {
    GMimeFilter* f = g_mime_filter_charset_new(charset, "UTF-8");
    if (f) {
      filtered = g_mime_stream_filter_new(mem);
      g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered), f);
      g_object_unref(f);
      target = filtered;
    }
  }
  g_mime_data_wrapper_write_to_stream(content, target);
  if (filtered) {
    g_mime_stream_flush(filtered);
    g_object_unref(filtered);
  }
  return g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
}

static void put_part(GMimeObject* obj, int first) {
  GMimeContentType* ct = g_mime_object_get_content_type(obj);
  char* type = ct ? g_mime_content_type_get_mime_type(ct) : NULL;
  fputs(first ? "{\"type\": " : ", {\"type\": ", out);
  put_str(type ? type : "text/plain");
  g_free(type);
  fputs(", \"charset\": ", out);
  put_str(g_mime_object_get_content_type_parameter(obj, "charset"));
  fputs(", \"encoding\": ", out);
  put_str(g_mime_object_get_header(obj, "Content-Transfer-Encoding"));
  if (GMIME_IS_TEXT_PART(obj)) {
    GMimeStream* mem;
    GByteArray* text = text_content(GMIME_PART(obj), &mem);
    fprintf(out, ", \"decoded_size\": %u, \"text\": ", text->len);
    put_json_string(text->data, text->len);
    g_object_unref(mem);
  } else if (GMIME_IS_PART(obj)) {
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(obj));
    size_t n = 0;
    if (content) {
      GMimeStream* null = g_mime_stream_null_new();
      g_mime_data_wrapper_write_to_stream(content, null);
      n = GMIME_STREAM_NULL(null)->written;
      g_object_unref(null);
    }
    fprintf(out, ", \"decoded_size\": %zu", n);
  } else {
    fputs(", \"decoded_size\": 0", out);
  }
  fputc('}', out);
}

static void put_message(GMimeMessage* msg, const char* path, long index, gint64 offset) {
  fputs("{\"source\": {\"path\": ", out);
  put_str(path);
  if (index > 0) fprintf(out, ", \"index\": %ld, \"offset\": %lld", index, (long long)offset);
  fputs("}, \"header\": {\"From\": ", out);
  put_addresses(msg, "From", g_mime_message_get_from(msg));
  fputs(", \"To\": ", out);
  put_addresses(msg, "To", g_mime_message_get_to(msg));
  fputs(", \"Cc\": ", out);
  put_addresses(msg, "Cc", g_mime_message_get_cc(msg));
  fputs(", \"Subject\": ", out);
  put_str(g_mime_message_get_subject(msg));
  fputs(", \"Date\": ", out);
  GDateTime* date = g_mime_message_get_date(msg);
  char* iso = date ? g_date_time_format_iso8601(date) : NULL;
  put_str(iso);
  g_free(iso);
  fputs("}, \"parts\": [", out);

  /* depth first, in order, without recursion */
  GPtrArray* stack = g_ptr_array_new();
  GMimeObject* root = g_mime_message_get_mime_part(msg);
  if (root) g_ptr_array_add(stack, root);
  int first = 1;
  while (stack->len > 0) {
    GMimeObject* obj = g_ptr_array_remove_index(stack, stack->len - 1);
    put_part(obj, first);
    first = 0;
    if (GMIME_IS_MULTIPART(obj)) {
      GMimeMultipart* mp = GMIME_MULTIPART(obj);
      for (int k = g_mime_multipart_get_count(mp) - 1; k >= 0; k--)
        g_ptr_array_add(stack, g_mime_multipart_get_part(mp, k));
    } else if (GMIME_IS_MESSAGE_PART(obj)) {
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
      GMimeObject* part = inner ? g_mime_message_get_mime_part(inner) : NULL;
      if (part) g_ptr_array_add(stack, part);
    }
  }
  g_ptr_array_free(stack, TRUE);
  fputs("]}\n", out);
}

/* Where the next "From " line after an empty line begins, at or after pos;
 * -1 when there is none. */
static gint64 next_separator(int fd, gint64 pos) {
  static const char pat[] = "\n\nFrom ";
  const size_t plen = sizeof pat - 1;
  static char buf[1 << 16];
  for (;;) {
    ssize_t n = pread(fd, buf, sizeof buf, pos);
    if (n < (ssize_t)plen) return -1;
    char* hit = memmem(buf, (size_t)n, pat, plen);
    if (hit) return pos + (hit - buf) + 2;
    pos += n - (ssize_t)plen + 1;
  }
}

static int do_mbox(const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    fprintf(stderr, "gmime_jsonl: %s: %s\n", path, strerror(errno));
    return 1;
  }
  GMimeStream* stream = g_mime_stream_fs_new(fd);
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  g_mime_parser_set_format(parser, GMIME_FORMAT_MBOX);
  long index = 0;
  int rc = 0;
  while (!g_mime_parser_eos(parser)) {
    gint64 before = g_mime_parser_tell(parser);
    GMimeMessage* msg = g_mime_parser_construct_message(parser, NULL);
    index++;
    if (!msg) {
      /* GMime gives up on a message it cannot read (one whose first
       * line is blank, say) and then on the rest of the mbox: start
       * it again at the next separator. */
      fputs("{\"source\": {\"path\": ", out);
      put_str(path);
      fprintf(out, ", \"index\": %ld}, \"error\": \"not parsed\"}\n", index);
      rc = 1;
      gint64 next = next_separator(fd, before + 1);
      if (next < 0 || g_mime_stream_seek(stream, next, GMIME_STREAM_SEEK_SET) < 0) break;
      g_mime_parser_init_with_stream(parser, stream);
      g_mime_parser_set_format(parser, GMIME_FORMAT_MBOX);
      continue;
    }
    put_message(msg, path, index, g_mime_parser_get_mbox_marker_offset(parser));
    g_object_unref(msg);
  }
  g_object_unref(parser);
  g_object_unref(stream);
  return rc;
}

static int do_file(const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    fprintf(stderr, "gmime_jsonl: %s: %s\n", path, strerror(errno));
    return 1;
  }
  GMimeStream* stream = g_mime_stream_fs_new(fd);
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* msg = g_mime_parser_construct_message(parser, NULL);
  int rc = 0;
  if (msg) {
    put_message(msg, path, 0, 0);
    g_object_unref(msg);
  } else {
    fputs("{\"source\": {\"path\": ", out);
    put_str(path);
    fputs("}, \"error\": \"not parsed\"}\n", out);
    rc = 1;
  }
  g_object_unref(parser);
  g_object_unref(stream);
  return rc;
}

int main(int argc, char** argv) {
  int mbox = 0, rc = 0;
  const char* list = NULL;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; i++) {
    if (strcmp(argv[i], "--mbox") == 0)
      mbox = 1;
    else if (strcmp(argv[i], "--files-from") == 0 && i + 1 < argc)
      list = argv[++i];
    else if (strcmp(argv[i], "--") == 0) {
      i++;
      break;
    } else {
      fprintf(stderr,
              "usage: gmime_jsonl --mbox MBOX...\n"
              "       gmime_jsonl [--files-from LIST] [FILE]...\n");
      return 2;
    }
  }
  g_mime_init();
  out = stdout;
  static char obuf[1 << 20];
  setvbuf(out, obuf, _IOFBF, sizeof obuf);
  for (; i < argc; i++) rc |= mbox ? do_mbox(argv[i]) : do_file(argv[i]);
  if (list) {
    FILE* f = strcmp(list, "-") == 0 ? stdin : fopen(list, "r");
    if (!f) {
      fprintf(stderr, "gmime_jsonl: %s: %s\n", list, strerror(errno));
      return 1;
    }
    char* line = NULL;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&line, &cap, f)) > 0) {
      if (line[n - 1] == '\n') line[--n] = 0;
      if (n > 0) rc |= do_file(line);
    }
    free(line);
    if (f != stdin) fclose(f);
  }
  if (fflush(out) != 0) rc = 1;
  g_mime_shutdown();
  return rc;
}
