// The contents index of a tervakeychain vault while it is edited: one row per item.
var INDEX_UUID = 0, INDEX_TYPE = 1, INDEX_NAME = 2, INDEX_URL = 3, INDEX_DATE = 4,
    INDEX_FOLDER_ID = 5, INDEX_PASSWORD_STRENGTH = 6, INDEX_TRASHED = 7;

var keychain = {
    items: [],
    // Index of the first row of the item, -1 when it has none.
    getIndexByID: function (uuid) {
        var rows = keychain.items, i;
        for (i = 0; i < rows.length; i++) {
            if (rows[i] && rows[i][INDEX_UUID] === uuid) {
                return i;
            }
        }
        return -1;
    }
};
