// Array.prototype.indexOf for an engine that lacks it.
if (!Array.prototype.indexOf) {
    Array.prototype.indexOf = function (item, from) {
        var i = from ? Number(from) : 0;
        if (i < 0) {
            i = Math.max(0, this.length + i);
        }
        for (; i < this.length; i++) {
            if (this[i] === item) {
                return i;
            }
        }
        return -1;
    };
}
