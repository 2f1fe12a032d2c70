import json

import pytest

import mimesplit


@pytest.mark.parametrize("text", [
    '{}', '[]', '{"a": [], "b": {}, "c": [[], [{}]]}',
    '{"s": "plain", "e": "q\\"b\\\\s\\/\\b\\f\\n\\r\\t", "u": "\\u00e9\\u001b\\u2028"}',
    '"\\udcff\\udc80 lone surrogates stay"', '"\\ud83d\\ude00 a pair is one character"',
    '"\\ud83d alone then \\u0041"', '"caf\xc3\xa9 raw UTF-8"',
    '[0, -1, 123456789012345678901234567890, 1.5, -2.5e-3, 1E10, 1.0000000000000002]',
    '[true, false, null]', ' { "k" : 1 , "k" : 2 } ',
])
def test_reads_as_json_loads(text):
    data = text.encode("utf-8", "surrogateescape")
    assert mimesplit._mimesplit._load_json(data) == json.loads(data)
    assert repr(mimesplit._mimesplit._load_json(data)) == repr(json.loads(data))


@pytest.mark.parametrize("text", ['', '{', '[1,]', '{"a" 1}', '"open', '[1] 2', 'nul', '"\\x"',
                                  '"\\u12"', '[-]'])
def test_refuses_what_is_no_json(text):
    with pytest.raises(ValueError):
        mimesplit._mimesplit._load_json(text.encode())


def test_depth_costs_no_stack():
    depth = 200000
    value = mimesplit._mimesplit._load_json(b'{"c": [' * depth + b'0' + b']}' * depth)
    for _ in range(depth):
        (value,) = value["c"]
    assert value == 0
