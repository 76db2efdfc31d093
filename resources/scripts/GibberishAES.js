// Byte-array helpers and the OpenSSL-compatible key derivation of the salted AES format,
// matched byte for byte by the program's native code. Texts are byte strings: a character up
// to U+00FF is one byte; a higher one (only a \u escape makes one) stands for its UTF-8 bytes.
var GibberishAES = (function () {
    var Nk = 8, Nr = 14;

    var MD5_K = [
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391
    ];
    var MD5_S = [7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21];

    function size(bits) {
        // 128 selects AES-128; every other size is AES-256, as in native code.
        if (bits === 128) {
            Nk = 4;
            Nr = 10;
        } else {
            Nk = 8;
            Nr = 14;
        }
    }

    function pushUtf8(bytes, c) {
        if (c < 0x800) {
            bytes.push(0xc0 | (c >> 6), 0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            bytes.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 0x3f), 0x80 | (c & 0x3f));
        } else {
            bytes.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 0x3f), 0x80 | ((c >> 6) & 0x3f), 0x80 | (c & 0x3f));
        }
    }

    // A byte string to an array of byte values.
    function s2a(string) {
        var s = String(string), bytes = [], i, c, d;
        for (i = 0; i < s.length; i++) {
            c = s.charCodeAt(i);
            if (c < 0x100) {
                bytes.push(c);
                continue;
            }
            if (c >= 0xd800 && c < 0xdc00 && i + 1 < s.length) {
                d = s.charCodeAt(i + 1);
                if (d >= 0xdc00 && d < 0xe000) {
                    c = 0x10000 + ((c - 0xd800) << 10) + (d - 0xdc00);
                    i++;
                }
            }
            pushUtf8(bytes, c);
        }
        return bytes;
    }

    // Hexadecimal digits to an array of byte values.
    function h2a(hex) {
        var s = String(hex), bytes = [], i;
        for (i = 0; i + 1 < s.length; i += 2) {
            bytes.push(parseInt(s.substr(i, 2), 16));
        }
        return bytes;
    }

    function randArr(count) {
        var bytes = [], i;
        for (i = 0; i < count; i++) {
            bytes.push(Math.floor(Math.random() * 256));
        }
        return bytes;
    }

    function rotl(x, n) {
        return (x << n) | (x >>> (32 - n));
    }

    // The 16-byte MD5 digest of an array of byte values.
    function md5(input) {
        var bytes = input.slice(), length = input.length, i, j, w = [];
        var a0 = 0x67452301, b0 = 0xefcdab89, c0 = 0x98badcfe, d0 = 0x10325476;
        var A, B, C, D, F, g, t, out = [];
        bytes.push(0x80);
        while (bytes.length % 64 !== 56) {
            bytes.push(0);
        }
        var lo = (length * 8) >>> 0, hi = Math.floor(length / 0x20000000) >>> 0;
        for (i = 0; i < 4; i++) {
            bytes.push((lo >>> (8 * i)) & 0xff);
        }
        for (i = 0; i < 4; i++) {
            bytes.push((hi >>> (8 * i)) & 0xff);
        }
        for (j = 0; j < bytes.length; j += 64) {
            for (i = 0; i < 16; i++) {
                w[i] = bytes[j + 4 * i] | (bytes[j + 4 * i + 1] << 8) | (bytes[j + 4 * i + 2] << 16) | (bytes[j + 4 * i + 3] << 24);
            }
            A = a0; B = b0; C = c0; D = d0;
            for (i = 0; i < 64; i++) {
                if (i < 16) {
                    F = (B & C) | (~B & D);
                    g = i;
                } else if (i < 32) {
                    F = (D & B) | (~D & C);
                    g = (5 * i + 1) % 16;
                } else if (i < 48) {
                    F = B ^ C ^ D;
                    g = (3 * i + 5) % 16;
                } else {
                    F = C ^ (B | ~D);
                    g = (7 * i) % 16;
                }
                t = D;
                D = C;
                C = B;
                B = (B + rotl((A + F + MD5_K[i] + w[g]) | 0, MD5_S[(i >> 4) * 4 + (i % 4)])) | 0;
                A = t;
            }
            a0 = (a0 + A) | 0;
            b0 = (b0 + B) | 0;
            c0 = (c0 + C) | 0;
            d0 = (d0 + D) | 0;
        }
        [a0, b0, c0, d0].forEach(function (v) {
            for (i = 0; i < 4; i++) {
                out.push((v >>> (8 * i)) & 0xff);
            }
        });
        return out;
    }

    // OpenSSL's EVP_BytesToKey with MD5 and one iteration: the key and the 16-byte IV for the
    // current key size.
    function openSSLKey(passwordArr, saltArr) {
        var rounds = Nr >= 12 ? 3 : 2, data = passwordArr.concat(saltArr || []), digest = [], result = [], i;
        for (i = 0; i < rounds; i++) {
            digest = md5(digest.concat(data));
            result = result.concat(digest);
        }
        return {key: result.slice(0, 4 * Nk), iv: result.slice(4 * Nk, 4 * Nk + 16)};
    }

    return {
        size: size,
        s2a: s2a,
        h2a: h2a,
        randArr: randArr,
        openSSLKey: openSSLKey,
        Hash: {MD5: md5},
        SALTED_PREFIX: s2a('Salted__'),
        ZERO_IV: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]
    };
})();
