// The one-time sign-in link carries its secret after "#once=", which no
// server log or Referer sees; it is taken off the address at once and
// handed to the hub in a POST of this page's own origin.
"use strict";
(function () {
  const m = /^#once=([0-9a-f]{1,128})$/.exec(location.hash);
  if (!m) return;
  history.replaceState(null, "", "/signin");
  const message = document.getElementById("message");
  message.textContent = "Signing in…";
  fetch("/signin/link", {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: "once=" + m[1],
    credentials: "same-origin",
  }).then((r) => {
    if (r.status === 204) {
      location.replace("/");
    } else if (r.status === 429) {
      message.textContent = "Too many failed sign-ins. Wait a minute, then sign in with the access token.";
    } else {
      message.textContent = "That sign-in link has been used or is too old. Sign in with the access token.";
    }
  }, () => {
    message.textContent = "The hub cannot be reached.";
  });
})();
