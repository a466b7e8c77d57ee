// Talks to the tab host over native messaging and reports every reply to
// the test's loopback endpoint. config.js (written by the test) sets
// HOST_NAME, PAGE_URL and REPORT_URL.
importScripts("config.js");

function report(kind, payload) {
  return fetch(REPORT_URL, {
    method: "POST",
    body: JSON.stringify({ kind: kind, payload: payload }),
  }).catch(() => {});
}

try {
  const port = chrome.runtime.connectNative(HOST_NAME);
  port.onMessage.addListener((message) => report("message", message));
  port.onDisconnect.addListener(() => {
    const error = chrome.runtime.lastError;
    report("disconnect", error ? error.message : "");
  });
  port.postMessage({ _callId: 42, type: "SYN" });
  port.postMessage({ _callId: "43", type: "WEBDRIVER_CREATE", peloraOrNot: true, enableNewTab: false });
  port.postMessage({ _callId: 44, type: "LOAD", url: PAGE_URL });
  report("started", HOST_NAME);
} catch (e) {
  report("error", String(e));
}
