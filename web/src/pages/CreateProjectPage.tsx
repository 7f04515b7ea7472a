import { useState } from "react";
import { defaultCrawlSettings } from "../lib/crawlSettings";
import { ProjectConfigurationForm } from "./ProjectConfigurationForm";

export interface CreateProjectPageProps {
  onBack: () => void;
  onCreated: (projectId: string) => void;
}

/** The project form with an empty name and start URL and the default crawl settings. */
export default function CreateProjectPage({ onBack, onCreated }: CreateProjectPageProps) {
  const [settings] = useState(defaultCrawlSettings);
  return <ProjectConfigurationForm initialName="" initialStartUrl="" initialSettings={settings} onClose={onBack} onCreated={onCreated} />;
}
