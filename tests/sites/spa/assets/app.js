// Routes by the address's path: links change it with the history API, and a
// reload asks the server for that path, which must answer with this app.
const routes = [
  [/^\/$/, () => "Home"],
  [/^\/settings\/([a-z]+)$/, (section) => "Settings: " + section],
  [/^\/reports\/(\d{4})\/(q[1-4])$/, (year, quarter) => "Report " + year + " " + quarter.toUpperCase()],
];

function render() {
  const path = location.pathname;
  let title = "Not found: " + path;
  for (const [pattern, view] of routes) {
    const match = path.match(pattern);
    if (match) {
      title = view(...match.slice(1));
      break;
    }
  }
  const heading = document.createElement("h1");
  heading.textContent = title;
  document.getElementById("app").replaceChildren(heading);
  document.documentElement.dataset.route = title;
}

document.addEventListener("click", (event) => {
  const link = event.target.closest("a[data-link]");
  if (!link) return;
  event.preventDefault();
  history.pushState(null, "", link.getAttribute("href"));
  render();
});
window.addEventListener("popstate", render);
render();
