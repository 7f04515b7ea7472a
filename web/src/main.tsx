import "./styles.css";
import { startInterface } from "./start";

const container = document.getElementById("root");
if (!container) throw new Error('The page has no element with the id "root"');
startInterface(container);
