// The customary proxy auto-configuration functions, over the natives getLocalIP and
// getHostByName that the evaluator defines.
function myIpAddress() {
    try {
        return getLocalIP();
    } catch (e) {
        return '127.0.0.1';
    }
}

function dnsResolve(host) {
    try {
        var ip = getHostByName(host);
        return ip === undefined ? null : ip;
    } catch (e) {
        return null;
    }
}

function isPlainHostName(host) {
    return String(host).indexOf('.') < 0;
}

function dnsDomainIs(host, domain) {
    var h = String(host).toLowerCase(), d = String(domain).toLowerCase();
    return h.length >= d.length && h.substring(h.length - d.length) === d;
}

function localHostOrDomainIs(host, hostdom) {
    var h = String(host).toLowerCase(), full = String(hostdom).toLowerCase();
    return h === full || (h.indexOf('.') < 0 && full.indexOf(h + '.') === 0);
}

function isResolvable(host) {
    return dnsResolve(host) !== null;
}

function dnsDomainLevels(host) {
    return String(host).split('.').length - 1;
}

function convert_addr(ipchars) {
    var b = String(ipchars).split('.');
    return (((b[0] & 0xff) << 24) | ((b[1] & 0xff) << 16) | ((b[2] & 0xff) << 8) | (b[3] & 0xff)) >>> 0;
}

function isInNet(host, pattern, mask) {
    var ip = /^\d+\.\d+\.\d+\.\d+$/.test(host) ? host : dnsResolve(host);
    if (ip === null) {
        return false;
    }
    var m = convert_addr(mask);
    return ((convert_addr(ip) & m) >>> 0) === ((convert_addr(pattern) & m) >>> 0);
}

function shExpMatch(str, shexp) {
    // A wildcard stands for any character, line breaks included.
    var re = String(shexp).replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '[\\s\\S]*').replace(/\?/g, '[\\s\\S]');
    return new RegExp('^' + re + '$').test(String(str));
}

// Arguments without a trailing "GMT", and whether it was there.
function pacArguments(args) {
    var list = Array.prototype.slice.call(args), gmt = list.length > 0 && list[list.length - 1] === 'GMT';
    if (gmt) {
        list.pop();
    }
    return {list: list, gmt: gmt};
}

// True when value lies from first to last, both included; a range whose first lies after its
// last wraps around.
function pacInRange(value, first, last) {
    return first <= last ? first <= value && value <= last : value >= first || value <= last;
}

var PAC_DAYS = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
var PAC_MONTHS = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];

function weekdayRange() {
    var a = pacArguments(arguments), now = new Date();
    var day = a.gmt ? now.getUTCDay() : now.getDay();
    var first = PAC_DAYS.indexOf(String(a.list[0]).toUpperCase());
    var last = a.list.length > 1 ? PAC_DAYS.indexOf(String(a.list[1]).toUpperCase()) : first;
    return first >= 0 && last >= 0 && pacInRange(day, first, last);
}

function dateRange() {
    var a = pacArguments(arguments), now = new Date(), args = a.list;
    var today = {
        day: a.gmt ? now.getUTCDate() : now.getDate(),
        month: a.gmt ? now.getUTCMonth() : now.getMonth(),
        year: a.gmt ? now.getUTCFullYear() : now.getFullYear()
    };
    // Each argument is a day (1 to 31), a month name or a four-digit year.
    function part(v) {
        var m = PAC_MONTHS.indexOf(String(v).toUpperCase());
        if (m >= 0) {
            return {kind: 'month', value: m};
        }
        var n = Number(v);
        return {kind: n > 31 ? 'year' : 'day', value: n};
    }
    function key(parts) {
        var k = 0, weights = {year: 10000, month: 100, day: 1};
        parts.forEach(function (p) {
            k += p.value * weights[p.kind];
        });
        return k;
    }
    function todayKey(parts) {
        return key(parts.map(function (p) {
            return {kind: p.kind, value: today[p.kind]};
        }));
    }
    var parts = args.map(part), half = parts.length / 2;
    if (parts.length === 1) {
        return today[parts[0].kind] === parts[0].value;
    }
    if (parts.length !== 2 && parts.length !== 4 && parts.length !== 6) {
        return false;
    }
    var from = parts.slice(0, half), to = parts.slice(half);
    var withYear = from.some(function (p) {
        return p.kind === 'year';
    });
    var v = todayKey(from), lo = key(from), hi = key(to);
    return withYear ? lo <= v && v <= hi : pacInRange(v, lo, hi);
}

function timeRange() {
    var a = pacArguments(arguments), now = new Date(), args = a.list.map(Number);
    var h = a.gmt ? now.getUTCHours() : now.getHours();
    var m = a.gmt ? now.getUTCMinutes() : now.getMinutes();
    var s = a.gmt ? now.getUTCSeconds() : now.getSeconds();
    switch (args.length) {
    case 1:
        return h === args[0];
    case 2:
        return pacInRange(h, args[0], args[1]);
    case 4:
        return pacInRange(h * 60 + m, args[0] * 60 + args[1], args[2] * 60 + args[3]);
    case 6:
        return pacInRange(h * 3600 + m * 60 + s, args[0] * 3600 + args[1] * 60 + args[2], args[3] * 3600 + args[4] * 60 + args[5]);
    default:
        return false;
    }
}
