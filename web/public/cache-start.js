// Run from the page's head, before its script has arrived: opening the local database takes the
// longest at start (on a new profile most of all), so it and the first read of the boards begin
// here and the cache module takes both over. The build puts it inline into the web and shell
// pages; the extension's page, which allows only scripts of its own, loads it as this file.
(function () {
  var early = { db: null, boards: null, changed: false, blocked: false, closed: false };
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
    // An older tab holding the database open keeps this one waiting; the page says so meanwhile.
    request.onblocked = function () {
      early.blocked = true;
      if (early.onBlocked) early.onBlocked();
    };
    request.onsuccess = function () {
      var db = request.result;
      // A newer tab asks to upgrade: this one lets the database go, and the page asks its user to reload.
      db.onversionchange = function () {
        db.close();
        early.closed = true;
        if (early.onClosed) early.onClosed();
      };
      resolve(db);
    };
    request.onerror = function (event) {
      event.preventDefault();
      resolve(null);
    };
  });
  var readBoards = function (db) {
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
  };
  early.boards = early.db.then(readBoards);
  // A new guest's first board is made under a lock the tabs share, and read for again once it is
  // held. Where the read finds no boards and no one is signed in, both begin here too, while the
  // page's script is still on its way: the cache takes the held lock over with that second read,
  // or, not taken within a while (the script failed), it is let go for the other tabs.
  early.firstBoardLock = early.boards.then(function (boards) {
    var locks = typeof navigator === 'undefined' ? null : navigator.locks;
    var token = null;
    try {
      token = localStorage.getItem('marblequill.token');
    } catch (e) {}
    if (!boards || boards.length > 0 || token !== null || !locks || typeof locks.request !== 'function') return null;
    return new Promise(function (resolve) {
      var held = false;
      locks
        .request('marblequill.first-board', { mode: 'exclusive' }, function () {
          held = true;
          return new Promise(function (release) {
            var lock = { taken: false, released: false, release: release, boards: null };
            setTimeout(function () {
              if (lock.taken) return;
              lock.released = true;
              release();
              if (early.stopListening) early.stopListening();
            }, 10000);
            early.db.then(readBoards).then(function (again) {
              lock.boards = again;
              resolve(lock);
            });
          });
        })
        .catch(function () {
          if (!held) resolve(null);
        });
    });
  });
  window.__marblequillCache = early;
})();
