import json
import sys

import pytest

import mimesplit


@pytest.mark.parametrize("text", [
    '{}', '[]', '{"a": [], "b": {}, "c": [[], [{}]]}',
    '{"s": "plain", "e": "q\\"b\\\\s\\/\\b\\f\\n\\r\\t", "u": "\\u00e9\\u001b\\u2028"}',
    '"\\udcff\\udc80 lone surrogates stay"', '"\\ud83d\\ude00 a pair is one character"',
    '"\\ud83d alone then \\u0041"', '"caf\xc3\xa9 raw UTF-8"',
    '[0, -1, 123456789012345678901234567890, 1.5, -2.5e-3, 1E10, 1.0000000000000002]',
    '[true, false, null]', ' { "k" : 1 , "k" : 2 } ',
    # Whole numbers around the widths of a machine word and the small ints.
    '[999999999999999999, 1000000000000000000, -999999999999999999, -1000000000000000000,'
    ' 9223372036854775807, 9223372036854775808, -0, 256, 257, -5, -6]',
    '{"a": [{"b": [1, [2, {"c": []}], "d"]}, []], "e": {"f": {"g": [[], {}]}}}',
])
def test_reads_as_json_loads(text):
    data = text.encode("utf-8", "surrogateescape")
    assert mimesplit._mimesplit._load_json(data) == json.loads(data)
    assert repr(mimesplit._mimesplit._load_json(data)) == repr(json.loads(data))


@pytest.mark.parametrize("text", ['', '{', '[1,]', '{"a" 1}', '"open', '[1] 2', 'nul', '"\\x"',
                                  '"\\u12"', '[-]', '[1-2]', '[{"a": ["x", 1, {"b": "y"',
                                  '{"a": [1, 2], "b": [3, }'])
def test_refuses_what_is_no_json(text):
    with pytest.raises(ValueError):
        mimesplit._mimesplit._load_json(text.encode())


def test_depth_costs_no_stack():
    depth = 200000
    value = mimesplit._mimesplit._load_json(b'{"c": [' * depth + b'0' + b']}' * depth)
    for _ in range(depth):
        (value,) = value["c"]
    assert value == 0


def strings_of_every_size():
    # Short strings are kept and handed out again by their bytes: sizes on
    # both sides of each word, strings that are prefixes of each other and
    # strings that differ in their last byte only, ASCII or not, as keys
    # and as values, and enough distinct ones to evict each other.
    texts = []
    for size in range(0, 34):
        texts += ["k" * size, "k" * max(size - 1, 0) + "j", ("é" * size)[:size // 2] + "x" * (size % 2)]
    texts += [f"value {i}" for i in range(3000)]
    return texts


def test_short_strings_read_back_whole():
    texts = strings_of_every_size()
    document = json.dumps({"list": texts, "keys": {t: i for i, t in enumerate(texts)},
                           "again": texts}, ensure_ascii=False)
    data = document.encode()
    assert mimesplit._mimesplit._load_json(data) == json.loads(data)
    # Twice: the second time from what the first left behind.
    assert mimesplit._mimesplit._load_json(data) == json.loads(data)
    # At the very end of the text, with nothing to read past the quote.
    for text in texts[:102]:
        data = json.dumps(text, ensure_ascii=False).encode()
        assert mimesplit._mimesplit._load_json(data) == text


def test_keys_are_interned():
    value = mimesplit._mimesplit._load_json(b'{"subtype": "plain", "a": {"subtype": 1}}')
    for key in list(value) + list(value["a"]):
        assert sys.intern(key) is key
    assert value == {"subtype": "plain", "a": {"subtype": 1}}
