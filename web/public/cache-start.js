// Run from the page's head, before its script has arrived: opening the local database takes the
// longest at start (on a new profile most of all), so it and the first read of the boards begin
// here and the cache module takes both over. A plain file rather than an inline script: the
// extension's page allows only scripts of its own.
(function () {
  var early = { db: null, boards: null, changed: false };
  // Another window that changes the boards or the session before this page listens (a change
  // notice, a token set or removed) may have done so after the read below: it is then not used.
  var changed = function () {
    early.changed = true;
  };
  try {
    var channel = new BroadcastChannel('marblequill.sync');
    channel.onmessage = changed;
    window.addEventListener('storage', changed);
    early.stopListening = function () {
      channel.close();
      window.removeEventListener('storage', changed);
    };
  } catch (e) {
    changed();
  }
  early.db = new Promise(function (resolve) {
    var request;
    try {
      request = indexedDB.open('marblequill', 2);
    } catch (e) {
      resolve(null);
      return;
    }
    request.onupgradeneeded = function () {
      // Create what is missing and keep whatever an older version stored.
      var db = request.result;
      if (!db.objectStoreNames.contains('boards')) db.createObjectStore('boards', { keyPath: 'id' });
      if (!db.objectStoreNames.contains('notebook')) db.createObjectStore('notebook');
      if (!db.objectStoreNames.contains('meta')) db.createObjectStore('meta');
    };
    request.onsuccess = function () {
      resolve(request.result);
    };
    request.onerror = function (event) {
      event.preventDefault();
      resolve(null);
    };
  });
  early.boards = early.db.then(function (db) {
    if (!db) return null;
    return new Promise(function (resolve) {
      try {
        var read = db.transaction('boards', 'readonly').objectStore('boards').getAll();
        read.onsuccess = function () {
          resolve(read.result);
        };
        read.onerror = function (event) {
          event.preventDefault();
          resolve(null);
        };
      } catch (e) {
        resolve(null);
      }
    });
  });
  window.__marblequillCache = early;
})();
