// JSON.toString: a value as compact JSON text, leaving out object members whose names are in
// keysToDrop; with escapeExtendedAscii, every character from U+0080 up is written as \uXXXX.
JSON.toString = function (value, keysToDrop, escapeExtendedAscii) {
    var drop = keysToDrop || [];
    var text = JSON.stringify(value, function (key, member) {
        return !Array.isArray(this) && drop.indexOf(key) >= 0 ? undefined : member;
    });
    if (escapeExtendedAscii && typeof text === 'string') {
        text = text.replace(/[\u0080-\uffff]/g, function (c) {
            return '\\u' + ('0000' + c.charCodeAt(0).toString(16)).slice(-4);
        });
    }
    return text;
};
