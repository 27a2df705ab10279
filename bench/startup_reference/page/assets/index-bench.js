// Stand-in for the built page when there is none: a module that uses the bridge on start.
const p = document.createElement("p");
p.textContent = "Prêt";
document.getElementById("app").appendChild(p);
window.tessaril.on("update-progress", (e) => (p.textContent = e.status), -1);
