"use strict";

// Help-desk portal: talks only to this server's /helpdesk API and writes every value as plain text.

const $ = (id) => document.getElementById(id);

let session = null; // {role, user} of the last successful login or start-up check
let revealId = null; // escrow row whose disclosure dialog was opened last

async function api(method, path, body) {
  const init = {
    method,
    headers: { "Content-Type": "application/json", "X-Velmor-Portal": "1" },
    credentials: "same-origin",
  };
  if (body !== undefined) init.body = JSON.stringify(body);
  const res = await fetch(path, init);
  let data;
  try {
    data = await res.json();
  } catch (e) {
    data = {};
  }
  // A wrong password is also a 401, but it must stay a login error, not look like an expired session.
  if (res.status === 401 && path !== "/helpdesk/login") show(false);
  if (!res.ok) {
    const text = data !== null && typeof data === "object" && typeof data.error === "string" ? data.error : "";
    throw new Error(text || "Errore " + res.status);
  }
  return data;
}

function when(unix) {
  return new Date(unix * 1000).toLocaleString("it-IT");
}

function size(bytes) {
  return bytes >= 1e12 ? (bytes / 1e12).toFixed(1) + " TB" : (bytes / 1e9).toFixed(1) + " GB";
}

function cell(tr, text, cls) {
  const td = document.createElement("td");
  if (cls) td.className = cls;
  td.textContent = text === undefined || text === null ? "" : String(text);
  tr.appendChild(td);
  return td;
}

function selectTab(name) {
  for (const tab of document.querySelectorAll(".tab")) tab.classList.toggle("active", tab.dataset.tab === name);
  $("tab-keys").classList.toggle("hidden", name !== "keys");
  $("tab-audit").classList.toggle("hidden", name !== "audit");
}

function show(signedIn) {
  $("login-view").classList.toggle("hidden", signedIn);
  $("app-view").classList.toggle("hidden", !signedIn);
  $("who").classList.toggle("hidden", !signedIn);
  $("logout").classList.toggle("hidden", !signedIn);
  if (!signedIn) {
    // The next operator to sign in on this page must not find the previous one's key, tables or audit
    // view.
    forgetKey();
    $("rows").replaceChildren();
    $("audit-rows").replaceChildren();
    selectTab("keys");
    return;
  }
  const admin = session.role === "admin";
  $("who").textContent = session.user + (admin ? " (amministratore)" : "");
  $("audit-tab").classList.toggle("hidden", !admin);
  search();
}

async function search() {
  let list;
  try {
    list = await api("GET", "/helpdesk/api/escrows?q=" + encodeURIComponent($("q").value));
  } catch (e) {
    list = [];
  }
  if (!Array.isArray(list)) list = [];
  const body = $("rows");
  body.replaceChildren();
  $("empty").classList.toggle("hidden", list.length !== 0);
  for (const r of list) {
    const tr = document.createElement("tr");
    cell(tr, when(r.received_unix));
    cell(tr, r.username);
    cell(tr, r.hostname + " · " + r.os);
    cell(
      tr,
      (r.device_label || "—") +
        " · " +
        (r.device_model || "") +
        " " +
        (r.device_serial ? "(S/N " + r.device_serial + ")" : "") +
        " · " +
        size(r.device_size)
    );
    cell(tr, r.volume_id, "mono");
    const button = document.createElement("button");
    button.className = "primary small";
    button.textContent = "Chiave…";
    button.addEventListener("click", () => openReveal(r));
    cell(tr, "").appendChild(button);
    body.appendChild(tr);
  }
}

async function loadAudit() {
  let list;
  try {
    list = await api("GET", "/helpdesk/api/audit");
  } catch (e) {
    list = [];
  }
  if (!Array.isArray(list)) list = [];
  const body = $("audit-rows");
  body.replaceChildren();
  for (const a of list) {
    const tr = document.createElement("tr");
    cell(tr, when(a.ts));
    cell(tr, a.actor);
    cell(tr, a.action);
    cell(tr, a.target, "mono");
    cell(tr, a.detail);
    cell(tr, a.ip);
    body.appendChild(tr);
  }
}

// A disclosed key stays in the page only while its dialog is open and its operator signed in.
function forgetKey() {
  $("reveal-key").textContent = "";
  $("reveal-result").classList.add("hidden");
}

function openReveal(r) {
  revealId = r.id;
  $("reveal-target").textContent =
    (r.device_label || "Dispositivo") + " — " + r.username + "@" + r.hostname + " — volume " + r.volume_id;
  $("rt").value = "";
  $("rr").value = "";
  $("reveal-err").textContent = "";
  $("reveal-result").classList.add("hidden");
  $("reveal-go").classList.remove("hidden");
  $("reveal-dlg").showModal();
}

$("login-form").addEventListener("submit", async (ev) => {
  ev.preventDefault();
  $("login-err").textContent = "";
  try {
    session = await api("POST", "/helpdesk/login", { username: $("lu").value, password: $("lp").value });
    $("lp").value = "";
    show(true);
  } catch (e) {
    $("login-err").textContent = e.message;
  }
});

$("logout").addEventListener("click", async () => {
  try {
    await api("POST", "/helpdesk/logout");
  } catch (e) {
    // Signing out locally does not depend on the server's answer.
  }
  session = null;
  show(false);
});

$("search-form").addEventListener("submit", (ev) => {
  ev.preventDefault();
  search();
});

for (const tab of document.querySelectorAll(".tab")) {
  tab.addEventListener("click", () => {
    selectTab(tab.dataset.tab);
    if (tab.dataset.tab === "audit") loadAudit();
  });
}

$("reveal-form").addEventListener("submit", async (ev) => {
  // The dialog stays open so that the key can be read out; only "Chiudi" or Escape closes it.
  ev.preventDefault();
  $("reveal-err").textContent = "";
  const id = revealId;
  try {
    const data = await api("POST", "/helpdesk/api/escrows/" + id + "/reveal", {
      reason: $("rr").value,
      ticket: $("rt").value,
    });
    // While the answer was on its way the dialog may have closed, or opened for another record, or the
    // operator signed out: the key would stay behind in the page.
    if (!$("reveal-dlg").open || revealId !== id || session === null) return;
    $("reveal-key").textContent = data.recovery_key;
    $("reveal-result").classList.remove("hidden");
    $("reveal-go").classList.add("hidden");
  } catch (e) {
    $("reveal-err").textContent = e.message;
  }
});

$("reveal-close").addEventListener("click", () => $("reveal-dlg").close());
// "Chiudi" and Escape alike end in the close event.
$("reveal-dlg").addEventListener("close", forgetKey);

api("GET", "/helpdesk/api/me").then(
  (me) => {
    session = me;
    show(true);
  },
  () => show(false)
);
